// Room runs started through the engine's launch with the room side's own wiring
// and real lanes against a loopback translation server. The audio thread is the
// scripted stand-in: the test keeps the feeds it was given and plays their part.
#include "engine/engine_fixture.hpp"
#include "engine/room/room.hpp"
#include "engine/links.hpp"
#include "support/eventually.hpp"
#include "support/loopback/http_server.hpp"
#include "support/loopback/translation_server.hpp"

#include <algorithm>

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;
using namespace velmora::test;
using nlohmann::json;

namespace {

constexpr std::int16_t kTranslated = 1234;  // what the call voice's server says
constexpr std::int16_t kMicrophone = 42;    // what the user says

bool is_room_run_hello(const json& h) { return h.is_object() && h.value("mode", "") == "room"; }

class RoomRun : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    engine::install_engine_lanes();
    auto links = engine_links();
    links.host.set_face_session = [this](std::optional<FaceSessionInfo> info) {
      std::lock_guard lock(mu);
      face_links.push_back(info.has_value());
    };
    set_engine_links(links);
    script->on_start = [this](audio::AudioThreadConfig& a) {
      std::lock_guard lock(mu);
      mic = a.mic_lane;
      call = a.call_lane;
    };
    // The room lane gets its ready; the call voice's own "out" session speaks
    // without pause and does not stop for a "bye" (a server still finishing).
    server.on_connection([this](ServerConnection& c) {
      json hello = c.read_hello();
      if (hello.is_null()) return;
      if (is_room_run_hello(hello)) {
        c.send_json({{"type", "ready"}, {"mode", "room"}, {"participant_id", "p1"}});
        scripts::serve_loop(c);
        return;
      }
      c.send_json({{"type", "ready"}});
      std::vector<std::int16_t> pcm(320, kTranslated);
      for (;;) {
        if (!c.send_pcm(pcm)) break;
        auto m = c.read(std::chrono::milliseconds(20));
        if ((m && m->closed()) || c.stopping()) break;
      }
      out_ended = true;
    });
    Settings s = stored();
    s.serverUrl = server.url();
    store(s);
  }
  void TearDown() override {
    {
      std::lock_guard lock(mu);
      mic.reset();
      call.reset();
    }
    EngineFixture::TearDown();
  }

  static room::SalaJoin join(std::string call_voice) {
    return {.room = "abcd", .speaks = "pt", .hears = "en", .displayName = "Ana", .callVoice = std::move(call_voice)};
  }
  std::expected<void, std::string> launch(const room::SalaJoin& j, std::optional<TicketParams> ticket = std::nullopt) {
    return launch_engine(slot, stored(), std::move(ticket), room::room_join_plan(app, j));
  }
  audio::QueuePtr voice_queue() {
    std::lock_guard lock(slot->engine_mu);
    return slot->engine ? slot->engine->voice : nullptr;
  }
  // Takes everything the queue holds.
  static std::vector<std::int16_t> drain(audio::PlaybackQueue& q) {
    std::lock_guard lock(q.mu);
    std::vector<std::int16_t> out(q.samples.size());
    q.samples.pop_front(out.data(), out.size());
    return out;
  }
  static bool holds(const std::vector<std::int16_t>& v, std::int16_t s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }
  // The microphone feed as the audio thread would use it.
  void speak(std::int16_t value) {
    std::lock_guard lock(mu);
    ASSERT_TRUE(mic.has_value());
    audio::AudioChunk chunk(320, value);
    ASSERT_EQ(audio::send_audio_chunk(mic->lane, chunk), audio::SendResult::Sent);
  }
  // The microphone and call feeds end as the audio thread's would.
  void stop_run() {
    {
      std::lock_guard lock(mu);
      mic.reset();
      call.reset();
    }
    stop_engine(app);
  }

  FakeTranslationServer server;
  std::atomic<bool> out_ended{false};
  std::mutex mu;
  std::vector<bool> face_links;
  std::optional<audio::LaneCapture> mic, call;
};

TEST_F(RoomRun, CallVoiceSwitchedToOriginalSilencesTheTranslatedVoiceAtOnce) {
  ASSERT_TRUE(launch(join("auto")).has_value());
  auto voice = voice_queue();
  ASSERT_NE(voice, nullptr);
  // The call hears the translated voice.
  ASSERT_TRUE(eventually([&] { return audio::queued_samples(*voice) > 0; }));
  EXPECT_TRUE(holds(drain(*voice), kTranslated));

  auto switched = room::set_sala_call_voice(app, "original");
  ASSERT_TRUE(switched.has_value() && *switched);
  // The translated session ends where it stands (no goodbye while the server
  // goes on talking), and none of its voice is left in or added to the call.
  ASSERT_TRUE(eventually([&] { return out_ended.load(); }));
  speak(kMicrophone);
  ASSERT_TRUE(eventually([&] { return audio::queued_samples(*voice) >= 320; }));
  auto after = drain(*voice);
  EXPECT_FALSE(holds(after, kTranslated));
  EXPECT_TRUE(holds(after, kMicrophone));
  auto texts = server.raw_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), R"({"type":"bye","timeout_s":10})"), 0);

  // The stop of such a run is as quick as any other.
  stop_run();
  EXPECT_TRUE(wait_status("idle"));
}

TEST_F(RoomRun, StopOfACallVoiceRunReachesIdleAndEndsTheFaceLink) {
  HttpServer web;
  web.route("POST", "/api/translate/session", [&](const HttpRequest&) {
    return HttpResponse::json(200, json{{"ws_url", server.url()},
                                        {"token", "tk"},
                                        {"session_id", "s1"},
                                        {"expires_at", 4102444800},
                                        {"pod", {{"id", "p"}}}}
                                       .dump());
  });
  TicketParams ticket;
  ticket.base_url = web.base_url();
  ticket.token = [] { return std::string("user-token"); };
  ASSERT_TRUE(launch(join("auto"), ticket).has_value());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(face_links, std::vector<bool>{true}) << "the call voice's session drives the face";
  }
  ASSERT_TRUE(server.wait_until([](const FakeTranslationServer& srv) { return srv.hellos().size() == 2; }));

  stop_run();
  EXPECT_TRUE(wait_status("idle"));
  std::lock_guard lock(mu);
  ASSERT_FALSE(face_links.empty());
  EXPECT_FALSE(face_links.back()) << "the stop ends the face client's session link";
}

TEST_F(RoomRun, ParticipantWhoseVoiceIsNotTranslatedGetsNoCallVoice) {
  // Stored settings always say "what I say" is on; a start that prepares its
  // own settings may turn it off.
  Settings s = stored();
  s.translateOut = false;
  ASSERT_TRUE(launch_engine(slot, s, std::nullopt, room::room_join_plan(app, join("auto"))).has_value());
  auto state = get_state(app);
  EXPECT_EQ(state["sala"]["callVoiceAuto"], false) << state.dump();
  ASSERT_TRUE(server.wait_until([](const FakeTranslationServer& srv) { return srv.hellos().size() >= 1; }));
  for (const auto& h : server.hellos()) EXPECT_TRUE(is_room_run_hello(h)) << h.dump();
  stop_run();
  EXPECT_TRUE(wait_status("idle"));
}

TEST_F(RoomRun, CallFeedSharesTheRunsCallSwitchesAndCounters) {
  ASSERT_TRUE(launch(join("auto")).has_value());
  std::optional<audio::LaneCapture> feed;
  {
    std::lock_guard lock(mu);
    feed = call;
  }
  ASSERT_TRUE(feed.has_value());
  // What the call capture counts shows in the status.
  feed->stats->chunks_sent = 50;
  feed->stats->peak = 0.5f;
  auto state = get_state(app);
  EXPECT_EQ(state["inSentS"], 1.0) << state.dump();
  EXPECT_EQ(state["callLevel"], 0.5) << state.dump();
  // A change of the call gate reaches the running call feed.
  ASSERT_TRUE(feed->flags->gate.load());
  Settings s = stored();
  s.callGate = false;
  s.gateMs = 450;
  apply_settings_change(app, s);
  EXPECT_FALSE(feed->flags->gate.load());
  EXPECT_EQ(feed->flags->gate_ms.load(), 450u);
  feed.reset();
  stop_run();
  EXPECT_TRUE(wait_status("idle"));
}

}  // namespace
