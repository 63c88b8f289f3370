/*
 * Two tests run room code against a loopback translation server that records what it receives. The
 * first calls launch_room with hand-made queues, flags and an event channel, then follows a
 * participant's run: tagged audio into the track players, the microphone out through the fan-out,
 * a language change, the stop. The second goes through the join plan's build for a listener and
 * looks at the parts it gives back. Both wait for the hello before reading the server's record,
 * and both set the stop flag before they wait for the tasks.
 */
#include "engine/room/room.hpp"
#include "support/loopback/translation_server.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using nlohmann::json;
using velmora::test::eventually;

TEST(RoomLaunch, ParticipantStreamsTracksAndCutsOnHearsChange) {
  FakeTranslationServer srv;
  // Written by the server's connection handler and polled by the test, hence atomic.
  std::atomic<bool> tracks_sent{false};
  srv.on_connection([&](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}, {"mode", "room"}, {"participant_id", "p1"}, {"owner", false}});
    c.send_json({{"type", "audio_start"}, {"track", 1}, {"seq", 5}, {"lang", "pt"}});
    c.send_json({{"type", "audio_start"}, {"track", 2}, {"seq", 6}, {"lang", "en"}});
    // Each track gets 16000 samples. Nothing in this test plays the queues, so the players must
    // later hold exactly that many.
    std::vector<std::int16_t> pcm(16000, 200);
    c.send_track_pcm(1, pcm);
    c.send_track_pcm(2, pcm);
    tracks_sent = true;
    scripts::serve_loop(c);
  });
  auto [etx, erx] = audio::event_channel();
  room::RoomLaunch in;
  in.join = {.room = "abcd", .speaks = "pt", .hears = "pt", .displayName = "Ana", .callVoice = "translated"};
  in.settings.serverUrl = srv.url();
  in.settings.sessionId = "desk-1";
  in.voice = audio::new_playback_queue();
  in.monitor = audio::new_playback_queue();
  in.mic_flags = std::make_shared<audio::CaptureFlags>();
  in.out_stats = std::make_shared<audio::CaptureStats>();
  in.events = etx;
  auto stop = runtime::new_flag();
  in.stop = stop;
  auto res = room::launch_room(std::move(in));
  ASSERT_TRUE(res.mic_feed.has_value());
  ASSERT_TRUE(res.out_lane_input.has_value());  // translated: an ordinary "out" lane follows
  EXPECT_FALSE(res.call_feed_sender.has_value());

  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.hellos().size() == 1; }));
  json hello = srv.hellos()[0];
  EXPECT_EQ(hello["mode"], "room");
  // The hello names the participant by the settings' session id; "p1" is what the server answers
  // with afterwards.
  EXPECT_EQ(hello["participant_id"], "desk-1");
  EXPECT_EQ(hello["speaks"], "pt");
  ASSERT_TRUE(eventually([&] { return tracks_sent.load(); }));
  auto& tracks = *res.run->tracks;
  ASSERT_TRUE(eventually([&] {
    return audio::queued_samples(*tracks.players[0]) == 16000 && audio::queued_samples(*tracks.players[1]) == 16000;
  }));

  // The microphone reaches both the room lane and the "out" lane.
  audio::AudioChunk chunk(320, 42);
  // One chunk of 320 samples must show up twice: as one binary frame at the server and as one item
  // in the "out" lane's input.
  res.mic_feed->lane.try_send(chunk);
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.binary_frames().size() == 1; }));
  EXPECT_TRUE(eventually([&] { return res.out_lane_input->size() == 1; }));

  // Hearing English cuts the Portuguese track; nothing of it has played yet.
  ASSERT_TRUE(res.run->commands->send(session::LaneCommand::hears("en")));
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) {
    for (const auto& t : s.texts())
      if (t.value("type", "") == "update" && t.contains("hears")) return true;
    return false;
  }));
  json update;
  // Keeps the last update, should there be several.
  for (const auto& t : srv.texts())
    if (t.value("type", "") == "update") update = t;
  // Parsed values are compared, so key order does not matter. Seq 5 is the "pt" sentence of track
  // 1, with 0.0 played because all its samples were still queued; seq 6 is missing because track 2
  // is already in English and is not cut.
  EXPECT_EQ(update, json::parse(R"({"hears":"en","played":[{"played_s":0.0,"seq":5}],"type":"update"})"));
  // Track numbers start at 1 and players at 0: track 1 is players[0], now empty, and track 2 is
  // players[1], untouched.
  EXPECT_EQ(audio::queued_samples(*tracks.players[0]), 0u);
  EXPECT_EQ(audio::queued_samples(*tracks.players[1]), 16000u);

  // Stop: the room lane says bye and ends; the fan-out ends with the microphone.
  stop->set();
  res.mic_feed.reset();
  for (auto& t : res.run->tasks) EXPECT_TRUE(t.wait_until(runtime::Clock::now() + 20s));
  // The server reads on its own thread: the bye may land a moment after the lane ended.
  EXPECT_TRUE(srv.wait_until([](const FakeTranslationServer& s) {
    auto texts = s.raw_texts();
    return std::find(texts.begin(), texts.end(), R"({"type":"bye","timeout_s":10})") != texts.end();
  }));
}

#include "support/app/recording_app.hpp"

TEST(RoomJoinPlanNet, ListenerBuildKeepsTheRoomUntilTheStop) {
  FakeTranslationServer srv;
  test::RecordingApp app;
  auto plan = room::room_join_plan(app, {.room = "r00m", .hears = "en", .role = "listener", .owner = true});
  Settings s;
  s.serverUrl = srv.url();
  auto [etx, erx] = audio::event_channel();
  auto stop = runtime::new_flag();
  // The request is filled by position. Three queues of one type stand in a row and the flags and
  // stats come in two pairs, so swapped arguments would still compile.
  engine::RoomRequest req{s,
                          std::nullopt,
                          audio::new_playback_queue(),
                          audio::new_playback_queue(),
                          audio::new_playback_queue(),
                          std::make_shared<audio::CaptureFlags>(),
                          std::make_shared<audio::CaptureStats>(),
                          etx,
                          stop,
                          std::make_shared<audio::CaptureFlags>(),
                          std::make_shared<audio::CaptureStats>()};
  engine::RoomParts parts = plan.build(req);
  EXPECT_FALSE(parts.mic_feed.has_value());  // a listener has no microphone
  EXPECT_FALSE(parts.has_call_voice);
  // The build hands over all six track queues at once, whatever the server has started so far.
  EXPECT_EQ(parts.track_queues.size(), 6u);
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.hellos().size() == 1; }));
  EXPECT_EQ(srv.hellos()[0]["role"], "listener");
  EXPECT_EQ(srv.hellos()[0]["owner"], true);
  ojson sala = parts.room_status();
  EXPECT_EQ(sala["room"], "r00m");
  EXPECT_EQ(sala["role"], "listener");
  EXPECT_EQ(sala["hears"], "en");
  // The build leaves its run in the app's room slot. After the stop it is on_stop that must have
  // emptied the slot, even if the tasks, waited for below, are still winding down.
  ASSERT_NE(room::room_slot(app)->run, nullptr);
  stop->set();
  parts.on_stop();
  EXPECT_EQ(room::room_slot(app)->run, nullptr);
  for (auto& t : parts.tasks) EXPECT_TRUE(t.wait_until(runtime::Clock::now() + 20s));
}
