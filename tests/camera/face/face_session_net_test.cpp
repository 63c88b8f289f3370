// A live lane session with lip sync, against a loopback translation server:
// its sentences reach the face client the way the application links them.
#include "camera/face/face_lanes.hpp"
#include "camera/face/face_session.hpp"
#include "camera/face/face_test_support.hpp"
#include "engine/session/session_harness.hpp"
#include "support/loopback/translation_server.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using face::FaceLaneItem;

TEST(FaceSessionNet, ServerSentenceGoesToTheFaceClientAndLaterVoiceToThePlayers) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}, {"dst", "en"}});
    std::vector<std::int16_t> pcm(320, 1000);
    c.send_json({{"type", "audio_start"}, {"seq", 1}});
    c.send_pcm(pcm);
    c.send_pcm(pcm);
    c.send_json({{"type", "audio_end"}, {"seq", 1}});
    c.send_pcm(pcm);  // between sentences: plays as usual
    scripts::serve_loop(c);
  });
  FaceRig rig;  // its clock stays at 0, so nothing held is released by time
  face::install_face_client(rig.client);
  session::set_face_voice(&face::face_voice_link());
  rig.live();

  LaneHarness h(srv.url());
  h.lane->lip_sync = true;
  h.lane->second_player = audio::new_playback_queue();
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(eventually([&] { return audio::queued_samples(*h.lane->player) > 0; }));
  h.lane->stop->set();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));

  auto items = rig.sent.take();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], FaceLaneItem::start(1));
  EXPECT_EQ(items[1].kind, FaceLaneItem::Kind::LaneAudio);
  EXPECT_EQ(items[1].offset_ms, 0u);
  EXPECT_EQ(items[2].offset_ms, 20u);
  EXPECT_EQ(items[2].pcm.size(), 640u);
  EXPECT_EQ(items[3], FaceLaneItem::end(1, false));
  // Only the frame after the sentence reached the lane's own queues; the
  // sentence's voice waits in the face client for the avatar's video.
  EXPECT_EQ(audio::queued_samples(*h.lane->player), 320u);
  EXPECT_EQ(audio::queued_samples(*h.lane->second_player), 320u);
  EXPECT_EQ(audio::queued_samples(*rig.voice), 0u);
  {
    std::lock_guard lock(rig.client->mu);
    ASSERT_EQ(rig.client->sync.lanes.size(), 1u);
    EXPECT_EQ(rig.client->sync.lanes.back().held.size(), 1280u);
  }
  session::set_face_voice(nullptr);
  face::install_face_client(nullptr);
}
