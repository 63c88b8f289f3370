/*
 * Covers the two steps of a tray command. Decoding turns JSON arguments into either an error text
 * or a change, a callable that touches nothing until it is run with the app. The first test feeds
 * the decoders bad arguments; the second runs good changes against a recording app whose tray is a
 * fake one. The tray state has to be managed and an indicator stored before a change has any
 * effect.
 */
#include "desktop/tray/commands.hpp"

#include "fixtures.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"
#include "desktop/tray/tray.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::tray;

TEST(TrayCommands, BadArgumentsFailWithTheDispatcherText) {
  json no_quit = test::texts_object("x");
  no_quit.erase("quit");
  json short_arr = json::array();
  for (int i = 0; i < 19; ++i) short_arr.push_back("x");
  using Decode = std::expected<TrayChange, std::string> (*)(const json&);
  // All three decoders share one signature, so a row can name the function it tests.
  struct Case {
    Decode decode;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {set_tray_tone_command, json::object(),
       "invalid args `tone` for command `set_tray_tone`: command set_tray_tone missing required key tone"},
      {set_tray_tone_command,
       {{"tone", 1}},
       "invalid args `tone` for command `set_tray_tone`: invalid type: integer `1`, expected a string"},
      {set_tray_tone_command,
       {{"tone", nullptr}},
       "invalid args `tone` for command `set_tray_tone`: invalid type: null, expected a string"},
      {set_tray_texts_command,
       {{"texts", no_quit}},
       "invalid args `texts` for command `set_tray_texts`: missing field `quit`"},
      {set_tray_texts_command,
       {{"texts", short_arr}},
       "invalid args `texts` for command `set_tray_texts`: invalid length 19, expected struct TrayTexts with 20 "
       "elements"},
      {set_tray_texts_command, json::object(),
       "invalid args `texts` for command `set_tray_texts`: command set_tray_texts missing required key texts"},
      {set_tray_room_command,
       {{"name", 7}},
       "invalid args `name` for command `set_tray_room`: invalid type: integer `7`, expected a string"},
      // A tray title of 10 MB, and one character past a room name's length.
      {set_tray_room_command,
       {{"name", std::string(10 << 20, 'x')}},
       "invalid args `name` for command `set_tray_room`: invalid length 10485760, expected a room name of at most 200 "
       "characters"},
      {set_tray_room_command,
       {{"name", std::string(201, 'x')}},
       "invalid args `name` for command `set_tray_room`: invalid length 201, expected a room name of at most 200 "
       "characters"},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.args);
    // The text is cut to 80 characters because one case carries a name of 10 MB.
    ASSERT_FALSE(r.has_value()) << c.args.dump().substr(0, 80);
    EXPECT_EQ(r.error(), c.error);
  }
  // The cap counts characters, not bytes: 200 two-byte characters are a room name.
  std::string name;
  // "é" takes two bytes in UTF-8, so this name is 400 bytes long and still within the limit of 200
  // characters.
  for (int i = 0; i < 200; ++i) name += "é";
  EXPECT_TRUE(set_tray_room_command({{"name", name}}).has_value());
}

TEST(TrayCommands, DecodedChangesApplyToTheTray) {
  test::ScopedEnv lang("LANGUAGE", "pt_BR");
  test::RecordingApp app;
  // Before the tray exists a change leaves no trace.
  auto early = set_tray_room_command({{"name", "x"}});
  // Decoding needs no tray, so it succeeds here; only running the change finds nothing to act on.
  ASSERT_TRUE(early.has_value());
  (*early)(app);

  manage_tray(app);
  auto fake = std::make_shared<test::FakeIndicator>();
  // Stores the fake in place of a real indicator, with a display scale fixed at 1.0 and the
  // Portuguese texts. This has to follow manage_tray.
  store_tray(
      app, fake, [] { return 1.0; }, default_tray_texts("pt"));

  auto tone = set_tray_tone_command({{"tone", "busy"}});
  ASSERT_TRUE(tone.has_value());
  (*tone)(app);
  // The first part of the state is the tone.
  EXPECT_EQ(tray_tone_state(app).first, TrayTone::busy);

  auto texts = set_tray_texts_command({{"texts", test::texts_object("T")}});
  ASSERT_TRUE(texts.has_value());
  (*texts)(app);
  EXPECT_EQ(tray_texts(app).quit, "T");

  // An absent name counts as null.
  for (const json& args : {json{{"name", "Sala 1"}}, json::object(), json{{"name", nullptr}}}) {
    // Sets a room, then clears it twice, once by leaving the name out and once with null; both
    // must decode without an error.
    auto room = set_tray_room_command(args);
    ASSERT_TRUE(room.has_value()) << args.dump();
    (*room)(app);
  }
  // The texts are all "T" by now. It does not contain "Velmora", so the title puts the product
  // name and version in front of it.
  EXPECT_EQ(fake->tooltip, "Velmora 0.3.31 — T");
}
