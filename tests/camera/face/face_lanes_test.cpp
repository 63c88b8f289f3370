// Lip sync between a one-to-one lane and the face client: the sentence marks,
// the voice the client holds for the video, the lane's session start, and the
// engine's session link.
#include "camera/face/face_lanes.hpp"
#include "camera/face/face_session.hpp"
#include "camera/face/face_test_support.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using face::FaceLaneItem;

namespace {

// A one-to-one lane with lip sync whose player queues are also the face
// client's voice sinks, as the engine's launch sets them up; the lane reaches
// the face client the way the application links them.
struct LipSyncLane {
  FaceRig rig;
  session::LaneConfig lane;
  std::vector<std::int16_t> scratch;

  LipSyncLane() {
    lane.name = "out";
    lane.player = rig.voice;
    lane.second_player = rig.monitor;
    lane.lip_sync = true;
    face::install_face_client(rig.client);
    session::set_face_voice(&face::face_voice_link());
    rig.live();
  }
  ~LipSyncLane() {
    session::set_face_voice(nullptr);
    face::install_face_client(nullptr);
  }

  void mark(const char* type) { face::forward_audio_marks_to_face(*rig.client, json{{"type", type}, {"seq", 1}}); }
  void frame(std::size_t samples, std::int16_t v = 7) {
    auto b = FaceRig::pcm(samples, v);
    session::play_received_audio(lane, b, scratch);
  }
};

struct FaceLaneTest : ::testing::Test, LipSyncLane {};

}  // namespace

TEST_F(FaceLaneTest, SentenceBecomesOneLaneWithPositionedAudio) {
  mark("audio_start");
  EXPECT_TRUE(rig.client->in_sentence);
  frame(320);  // 20 ms each
  frame(320);
  frame(160);
  mark("audio_end");
  EXPECT_FALSE(rig.client->in_sentence);
  auto items = rig.sent.take();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], FaceLaneItem::start(1));
  std::uint32_t offsets[] = {0, 20, 40};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(items[1 + i].kind, FaceLaneItem::Kind::LaneAudio);
    EXPECT_EQ(items[1 + i].number, 1u);
    EXPECT_EQ(items[1 + i].offset_ms, offsets[i]);
  }
  EXPECT_EQ(items[1].pcm.size(), 640u);
  EXPECT_EQ(items[4], FaceLaneItem::end(1, false));
  // Held for the video: nothing plays until the sync step lets it go.
  EXPECT_EQ(audio::queued_samples(*rig.voice), 0u);
  rig.at(599);
  face::face_tick(*rig.client);
  EXPECT_EQ(audio::queued_samples(*rig.voice), 0u);
  rig.at(600);
  face::face_tick(*rig.client);
  EXPECT_EQ(audio::queued_samples(*rig.voice), 800u);
  EXPECT_EQ(audio::queued_samples(*rig.monitor), 800u);
}

TEST_F(FaceLaneTest, NewSentenceCancelsTheOpenOneAndPlaysItsHeldVoice) {
  mark("audio_start");
  frame(320);
  mark("audio_start");
  auto items = rig.sent.take();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[2], FaceLaneItem::end(1, true));
  EXPECT_EQ(items[3], FaceLaneItem::start(2));
  EXPECT_EQ(audio::queued_samples(*rig.voice), 320u);
  EXPECT_TRUE(rig.client->in_sentence);

  // An ended sentence is left alone: no cancel for it.
  mark("audio_end");
  mark("audio_start");
  items = rig.sent.take();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], FaceLaneItem::end(2, false));
  EXPECT_EQ(items[1], FaceLaneItem::start(3));

  // Session start closes the open lane as cancelled.
  face::close_face_lane(*rig.client);
  EXPECT_EQ(rig.sent.take(), (std::vector<FaceLaneItem>{FaceLaneItem::end(3, true)}));
  EXPECT_FALSE(rig.client->in_sentence);
}

TEST_F(FaceLaneTest, MarksThatChangeNothing) {
  mark("audio_end");  // no sentence open
  EXPECT_TRUE(rig.sent.take().empty());
  rig.client->end_live();
  mark("audio_start");  // face session not live
  EXPECT_FALSE(rig.client->in_sentence);
  face::forward_audio_marks_to_face(*rig.client, json::array({1, 2}));
  face::forward_audio_marks_to_face(*rig.client, json{{"type", 3}});
  std::lock_guard lock(rig.client->mu);
  EXPECT_TRUE(rig.client->sync.lanes.empty());
}

TEST(FaceLaneTable, AudioOutsideALaneGoesToBothPlayerQueues) {
  struct Case {
    const char* name;
    std::function<void(LipSyncLane&)> setup;
  } cases[] = {
      {"between sentences", [](LipSyncLane&) {}},
      {"no face client",
       [](LipSyncLane& t) {
         t.mark("audio_start");
         face::install_face_client(nullptr);
       }},
      {"no face side linked",
       [](LipSyncLane& t) {
         t.mark("audio_start");
         session::set_face_voice(nullptr);
       }},
      {"lane without lip sync",
       [](LipSyncLane& t) {
         t.mark("audio_start");
         t.lane.lip_sync = false;
       }},
  };
  for (auto& c : cases) {
    LipSyncLane t;
    c.setup(t);
    t.rig.sent.take();
    t.frame(100, 9);
    EXPECT_EQ(FaceRig::drain(*t.rig.voice), std::vector<std::int16_t>(100, 9)) << c.name;
    EXPECT_EQ(FaceRig::drain(*t.rig.monitor), std::vector<std::int16_t>(100, 9)) << c.name;
    EXPECT_TRUE(t.rig.sent.take().empty()) << c.name;
  }
}

TEST(FaceSessionLink, EngineLinkReachesTheInstalledClient) {
  FaceRig rig;
  rig.client->set_sinks({});
  face::install_face_client(rig.client);
  auto voice = audio::new_playback_queue(), monitor = audio::new_playback_queue();
  face::set_face_session(engine::FaceSessionInfo{"https://web", [] { return std::string("t"); }, "de", voice, monitor});
  ASSERT_TRUE(face::face_session_info());
  EXPECT_EQ(face::face_session_info()->target_lang, "de");
  EXPECT_EQ(rig.client->sinks(), (std::vector<audio::QueuePtr>{voice, monitor}));
  face::set_face_session(std::nullopt);
  EXPECT_FALSE(face::face_session_info());
  EXPECT_TRUE(rig.client->sinks().empty());
  face::install_face_client(nullptr);
}

TEST_F(FaceLaneTest, SessionStartLetsGoOfEverySentenceStillHoldingVoice) {
  // Sentence 1 has had its end and waits for its first video frame; sentence 2
  // is still open. Both hold voice of the session that is going away.
  mark("audio_start");
  frame(320);
  mark("audio_end");
  mark("audio_start");
  frame(160);
  rig.sent.take();
  ASSERT_EQ(audio::queued_samples(*rig.voice), 0u);

  // The session starts again: the lanes are cancelled, then the lane empties
  // its player queue.
  face::close_face_lane(*rig.client);
  audio::clear_playback_queue(*rig.voice);
  EXPECT_EQ(rig.sent.take(), (std::vector<FaceLaneItem>{FaceLaneItem::end(1, true), FaceLaneItem::end(2, true)}));
  EXPECT_FALSE(rig.client->in_sentence);

  // Nothing of the old session is left for a later sync step to play into the
  // emptied queue, and nothing counts as late.
  rig.at(5000);
  face::face_tick(*rig.client);
  EXPECT_EQ(audio::queued_samples(*rig.voice), 0u);
  EXPECT_EQ(rig.client->face_video(), face::FaceVideo::Ok);
  std::lock_guard lock(rig.client->mu);
  EXPECT_EQ(rig.client->sync.late_count, 0u);
  for (auto& l : rig.client->sync.lanes) EXPECT_TRUE(l.held.empty()) << l.number;
}
