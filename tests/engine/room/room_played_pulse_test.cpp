// A room's voices through the real audio path: a listener joins from the views,
// the loopback server sends tagged frames for three tracks (two in the language
// the user hears, one in another), and all three are heard on the headphones of
// the private sound server. Then the user switches the language they hear: the
// tracks in the old language stop at once, the other keeps playing, and the
// server is told how much of each cut sentence was played.
#include "commands_support.hpp"
#include "engine/internal.hpp"
#include "engine/links.hpp"
#include "support/sound/sound_probe.hpp"
#include "storage/settings/store.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"
#include "support/loopback/translation_server.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

struct Voice {
  std::uint16_t track;
  std::int64_t seq;
  const char* lang;
  double hz;
  double seconds;  // how much of the sentence the server sends
};

// Two English voices and a Portuguese one, each a tone of its own.
constexpr Voice kVoices[] = {
    {1, 11, "en", 600.0, 8.0},
    {2, 12, "en", 900.0, 8.0},
    {3, 13, "pt", 1500.0, 40.0},
};

bool is_room_hello(const json& h) { return h.is_object() && h.value("mode", "") == "room"; }

// After the room's "ready": one "audio_start" per track, then every track's
// sentence as "VT" frames of 100 ms, interleaved so the voices overlap. The
// frames are sent faster than they play; the client's players hold them.
void serve_room_voices(ServerConnection& c) {
  json hello = c.read_hello();
  if (!is_room_hello(hello)) return;
  if (!c.send_json({{"type", "ready"}, {"mode", "room"}, {"participant_id", "srv-1"}})) return;
  for (const auto& v : kVoices)
    if (!c.send_json({{"type", "audio_start"}, {"track", v.track}, {"seq", v.seq}, {"lang", v.lang}})) return;
  std::map<std::uint16_t, std::size_t> sent;
  for (bool more = true; more;) {
    more = false;
    for (const auto& v : kVoices) {
      std::size_t total = static_cast<std::size_t>(v.seconds * 16000);
      std::size_t& at = sent[v.track];
      if (at >= total) continue;
      auto frame = sine(v.hz, 5000.0, std::min<std::size_t>(1600, total - at), at);
      at += frame.size();
      if (!c.send_track_pcm(v.track, frame)) return;
      more = true;
    }
  }
  scripts::serve_loop(c);
}

class RoomPlayed : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::install_engine_audio();
    engine::install_engine_lanes();
    engine::register_engine(app);
    server.on_connection(serve_room_voices);
    Settings s = default_settings();
    s.serverUrl = server.url();
    ASSERT_TRUE(store_settings(s).has_value());
  }
  void TearDown() override {
    auto slot = engine::engine_slot(app);
    engine::stop_engine(app);
    EXPECT_TRUE(eventually([&] { return slot->late_stops.load() == 0; }, 30s));
    engine::set_engine_links({});
  }

  // The hears update a server received for `lang`, or null.
  static json hears_update(const FakeTranslationServer& server, const std::string& lang) {
    for (const auto& t : server.texts())
      if (t.is_object() && t.value("type", "") == "update" && t.value("hears", "") == lang) return t;
    return nullptr;
  }

  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  ScopedEnv no_force{"VT_FORCE_ENV", nullptr};
  ScopedEnv no_server{"VT_SERVER_URL", nullptr};
  FakeTranslationServer server;
  RecordingShell app;
};

TEST_F(RoomPlayed, HearsChangeCutsOtherLanguagesAndReportsWhatPlayed) {
  VELMORA_REQUIRE_PULSE();
  ProbeRoom room("room_voices");
  ASSERT_FALSE(room.module.empty());
  ProbeRecorder phones(room.sink + ".monitor");
  ASSERT_TRUE(phones.started());

  json join = {{"room", "sala-das-vozes"}, {"hears", "en"}, {"displayName", "Rui"}, {"role", "listener"}};
  auto started = call_command(app, "start_sala", {{"join", join}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  ASSERT_EQ(started.value["status"], "running");

  // Every voice is heard on the headphones, mixed.
  ASSERT_TRUE(eventually(
      [&] {
        auto got = phones.newest(32000);
        for (const auto& v : kVoices)
          if (!tone_present(got, v.hz, 1000.0)) return false;
        return true;
      },
      30s))
      << "recorded " << phones.size() << " samples";

  auto hears = call_command(app, "set_sala_hears", {{"hears", "pt"}});
  ASSERT_TRUE(hears.ok) << hears.value.dump();

  // The server learns the new language with what was played of each cut
  // sentence: something, and never more than it sent.
  ASSERT_TRUE(server.wait_until([](const auto& s) { return !hears_update(s, "pt").is_null(); }, 30s));
  json update = hears_update(server, "pt");
  ASSERT_TRUE(update["played"].is_array()) << update.dump();
  std::map<std::int64_t, double> played;
  for (const auto& p : update["played"]) {
    ASSERT_TRUE(p["seq"].is_number_integer() && p["played_s"].is_number()) << update.dump();
    played[p["seq"].get<std::int64_t>()] = p["played_s"].get<double>();
  }
  ASSERT_EQ(played.size(), 2u) << update.dump();
  for (const auto& v : kVoices) {
    if (std::string(v.lang) == "pt") {
      EXPECT_FALSE(played.count(v.seq)) << update.dump();
      continue;
    }
    ASSERT_TRUE(played.count(v.seq)) << "seq " << v.seq << " in " << update.dump();
    EXPECT_GT(played[v.seq], 0.0) << update.dump();
    EXPECT_LE(played[v.seq], v.seconds) << update.dump();
  }

  // On the headphones the English voices stop and the Portuguese one goes on.
  EXPECT_TRUE(eventually(
      [&] {
        auto got = phones.newest(16000);
        if (got.size() < 16000 || !tone_present(got, 1500.0, 1000.0)) return false;
        return !tone_present(got, 600.0, 300.0) && !tone_present(got, 900.0, 300.0);
      },
      30s));
}

}  // namespace
