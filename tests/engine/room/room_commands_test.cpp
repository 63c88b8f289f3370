// The room and agent-view commands as the views call them, with no engine running:
// argument errors, the join check's answers and the refusals of a stopped engine.
#include "commands_support.hpp"
#include "engine/internal.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace velmora;
using namespace velmora::test;

namespace {

// Members are built in this order, so the data directory already points into the temporary one
// when the shell is constructed, and the shell is destroyed before either of them.
class RoomCommands : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  RecordingShell app;
};

// Refusals come in two stages. An argument that does not bind to the command answers with the long
// "invalid args" text; one that binds is then checked by value and answers with a short code.
TEST_F(RoomCommands, StartSalaAnswersTheJoinErrorsAndStartsNothing) {
  const std::string bad_join = "invalid args `join` for command `start_sala`: ";
  struct Case {
    json args;
    std::string error;  // exact, or a prefix when it ends in ": "
  };
  // A join may be an object or an array read by position, but eight elements are too many. An
  // empty object binds and fails on the room, which is checked before the language. Three letters
  // are too few for a room, while "abcd" gets through to the language check.
  const Case cases[] = {
      {json::object(), bad_join + "command start_sala missing required key join"},
      {{{"join", "abcd"}}, bad_join},
      {{{"join", nullptr}}, bad_join},
      {{{"join", json::array({"abcd", "pt", "en", "Ana", "", "auto", false, "extra"})}}, bad_join},
      {{{"join", {{"room", 5}}}}, bad_join},
      {{{"join", json::object()}}, "invalid_room"},
      {{{"join", {{"room", "abc"}, {"hears", "en"}}}}, "invalid_room"},
      {{{"join", {{"room", "sala com espaço"}, {"hears", "en"}}}}, "invalid_room"},
      {{{"join", json::array({"abcd", "pt", "EN"})}}, "invalid_language"},
      {{{"join", {{"room", "abcd"}, {"hears", "en"}, {"role", "Listener"}}}}, "invalid_language"},
  };
  for (const auto& c : cases) {
    auto got = call_command(app, "start_sala", c.args);
    ASSERT_FALSE(got.ok) << c.args.dump();
    // Stops here on any other type, since reading it as a string would throw.
    ASSERT_TRUE(got.value.is_string()) << c.args.dump();
    auto text = got.value.get<std::string>();
    // For a prefix case the text must also be longer than the prefix, so a refusal that gives no
    // reason fails the test.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(text.starts_with(c.error) && text.size() > c.error.size()) << c.args.dump() << " -> " << text;
    else EXPECT_EQ(text, c.error) << c.args.dump();
  }
  // A refused join must leave no trace: no engine in the slot and no state event sent to the
  // views.
  EXPECT_FALSE(engine::engine_running(*engine::engine_slot(app)));
  EXPECT_TRUE(app.payloads("vt://state").empty());
}

TEST_F(RoomCommands, StoppedEngineRefusesTheRoomCommandsInTheirOrder) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    json answer;
  };
  // Values are checked before the engine is looked for, so a bad one gets its own code and only a
  // good one reaches "not_running". Spaces around a language are tolerated, as " en " shows, but
  // "translated " is refused as a voice. The volume is accepted even while stopped and answers
  // null.
  const Case cases[] = {
      {"set_sala_hears", {{"hears", "EN"}}, false, "invalid_language"},
      {"set_sala_hears", {{"hears", "auto"}}, false, "invalid_language"},
      {"set_sala_hears", {{"hears", " en "}}, false, "not_running"},
      {"set_sala_speaks", {{"speaks", "pt-PT"}}, false, "not_running"},
      {"set_sala_call_voice", {{"voice", "Original"}}, false, "invalid_call_voice"},
      {"set_sala_call_voice", {{"voice", "translated "}}, false, "invalid_call_voice"},
      {"set_sala_call_voice", {{"voice", "original"}}, false, "not_running"},
      {"set_mic_muted", {{"muted", true}}, false, "not_running"},
      {"set_sala_volume", {{"volume", 3.0}}, true, nullptr},
      {"set_agent_view", {{"enabled", true}, {"everyS", 20}}, false, "not_in_sala"},
      {"set_agent_view", {{"enabled", false}, {"everyS", 7}}, false, "invalid_interval"},
      {"set_agent_view", {{"enabled", false}, {"everyS", 300}}, false, "invalid_interval"},
  };
  for (const auto& c : cases) {
    auto got = call_command(app, c.name, c.args);
    EXPECT_EQ(got.ok, c.ok) << c.name << " " << c.args.dump();
    // The helper reports an unhandled or unanswered command as a failure too, so comparing the
    // answer is what proves the intended refusal.
    EXPECT_EQ(got.value, c.answer) << c.name << " " << c.args.dump();
  }

  // Arguments of the wrong kind never reach the bodies.
  auto every = call_command(app, "set_agent_view", {{"enabled", false}, {"everyS", 1.5}});
  // The interval has to be a whole number, so 1.5 fails while binding, before the check that
  // refuses 7 and 300.
  EXPECT_FALSE(every.ok);
  EXPECT_TRUE(every.value.get<std::string>().starts_with("invalid args `everyS` for command `set_agent_view`: "));
  auto muted = call_command(app, "set_mic_muted", json::object());
  EXPECT_EQ(muted.value,
            "invalid args `muted` for command `set_mic_muted`: command set_mic_muted missing required key muted");

  // Switching the view off needs no room: the answer is the engine status.
  auto off = call_command(app, "set_agent_view", {{"enabled", false}, {"everyS", 900}, {"callKey", "zoom"}});
  // A failure would carry a string, and looking up a key in it would throw, so the test ends here
  // in that case.
  ASSERT_TRUE(off.ok) << off.value.dump();
  EXPECT_EQ(off.value["status"], "idle");
  EXPECT_TRUE(off.value["sala"].is_null());
}

TEST_F(RoomCommands, NewSalaIdHasThreeLowercaseGroups) {
  // The whole answer has to match, as "abc-defg-hij" would; a capital, a digit or an extra
  // character fails.
  const std::regex shape("[a-z]{3}-[a-z]{4}-[a-z]{3}");
  for (int i = 0; i < 20; ++i) {
    auto got = call_command(app, "new_sala_id", json::object());
    ASSERT_TRUE(got.ok);
    EXPECT_TRUE(std::regex_match(got.value.get<std::string>(), shape)) << got.value;
  }
}

}  // namespace
