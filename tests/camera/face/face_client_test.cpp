/*
 * Checks how sentences of translated voice are cut into numbered lanes, held for matching video
 * and let go. Some tests work on a bare `FaceSync` and pass the time as an argument; others drive
 * a `FaceRig` client whose clock is set by hand, so deadlines are hit to the millisecond. A
 * sentence opens a lane, pushed voice is held there and also queued as outgoing items, and a video
 * frame or a tick decides when the held voice reaches the playback queues. Changes to the sync
 * state are made under the client's mutex, and the queued items are flushed once it is released.
 */
#include "base/common/json.hpp"
#include "camera/face/face_session.hpp"
#include "face_test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace velmora;
using namespace velmora::test;
using face::FaceLaneItem;
using face::FaceSyncEvent;
using face::FaceVideo;

namespace {

// The lane's own steps, each under the face lock and flushed after it, as the
// translation lane drives them.
void begin(face::FaceClient& c) {
  {
    std::lock_guard lock(c.mu);
    // The previous lane is ended before the new one opens, so a sentence still open gets its end
    // item ahead of the next start.
    face::end_newest_face_lane(c.sync);
    face::open_face_lane(c.sync);
  }
  c.in_sentence = true;
  face::flush_face_lanes(c);
}
void push(face::FaceClient& c, const std::vector<std::uint8_t>& b) {
  {
    std::lock_guard lock(c.mu);
    // The time given here is what the hold is measured from: voice first pushed at 10000 with a
    // 600 ms hold is due at 10600.
    face::push_lane_voice(c.sync, b, c.now());
  }
  face::flush_face_lanes(c);
}
void end(face::FaceClient& c) {
  {
    std::lock_guard lock(c.mu);
    face::end_face_lane(c.sync, c.now());
  }
  c.in_sentence = false;
  face::flush_face_lanes(c);
}

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  // Appending byte by byte keeps zero bytes, which the packets below contain; building from a C
  // string would stop at the first one.
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

TEST(FaceWire, LaneItemsAsMessages) {
  struct Case {
    FaceLaneItem item;
    // The flag is true for a binary packet and false for JSON text. The text is compared exactly,
    // so key order and spacing count, and `cancel` appears only when it is true.
    face::FaceMessage want;
  } cases[] = {
      {FaceLaneItem::start(70000), {false, R"({"type":"lane_start","seq":70000})"}},
      {FaceLaneItem::end(7, false), {false, R"({"type":"lane_end","seq":7})"}},
      {FaceLaneItem::end(7, true), {false, R"({"type":"lane_end","seq":7,"cancel":true})"}},
      // 70000 travels as its low 16 bits (4464 = 0x1170); offset big-endian.
      {FaceLaneItem::audio(70000, 0x01020304, std::vector<std::uint8_t>{0xAA, 0xBB}),
       {true, bytes({'V', 'F', 0x11, 0x70, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB})}},
      {FaceLaneItem::audio(1, 4294967295u, std::vector<std::uint8_t>{}),
       {true, bytes({'V', 'F', 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})}},
  };
  for (auto& c : cases) EXPECT_EQ(face::lane_item_message(c.item), c.want) << c.want.data;
}

TEST(FaceLanes, CounterWrapsPastZeroAndRingKeepsFourNewest) {
  face::FaceSync s;
  // Starting two steps below the wrap, the first lane gets 4294967295 and the second gets 1,
  // because 0 is skipped. Six lanes are opened in all, leaving 2 to 5 in the ring.
  s.counter = std::numeric_limits<std::uint32_t>::max() - 1;
  for (int i = 0; i < 6; ++i) {
    face::end_newest_face_lane(s);
    face::open_face_lane(s);
    face::push_lane_voice(s, FaceRig::pcm(10, static_cast<std::int16_t>(i)), 0);
    s.pending.released.clear();  // what a cancel let go; not the point here
  }
  std::vector<std::uint32_t> numbers;
  for (auto& l : s.lanes) numbers.push_back(l.number);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{2, 3, 4, 5}));
  std::vector<std::uint32_t> started;
  // Dropping an old lane from the ring does not withdraw its queued items: six starts are pending
  // though four lanes remain.
  for (auto& i : s.pending.items)
    if (i.kind == FaceLaneItem::Kind::LaneStart) started.push_back(i.number);
  EXPECT_EQ(started, (std::vector<std::uint32_t>{4294967295u, 1, 2, 3, 4, 5}));
}

TEST(FaceLanes, AudioPositionIsClampedNotWrapped) {
  struct Case {
    double sent_ms;
    std::uint32_t want;
  } cases[] = {
      {0.0, 0}, {19.99, 19}, {4294967294.5, 4294967294u}, {4294967295.0, 4294967295u}, {4294967296.0 * 3, 4294967295u}};
  for (auto& c : cases) {
    face::FaceSync s;
    face::open_face_lane(s);
    // The position is set directly, as reaching it by pushing voice would take weeks of audio.
    // Fractions are cut off, so 19.99 gives 19, and three times 2^32 must give the maximum where
    // wrapping would give 0.
    s.lanes.back().sent_ms = c.sent_ms;
    face::push_lane_voice(s, FaceRig::pcm(16, 1), 0);
    ASSERT_EQ(s.pending.items.back().kind, FaceLaneItem::Kind::LaneAudio);
    EXPECT_EQ(s.pending.items.back().offset_ms, c.want) << c.sent_ms;
  }
}

// Samples are 16-bit little-endian. Were the stray 0x7F kept, the next sample 0x0304 would be read
// as 0x047F and all later ones would be shifted by a byte.
TEST(FaceLanes, OddByteIsDroppedSoHeldSamplesStayAligned) {
  face::FaceSync s;
  face::open_face_lane(s);
  auto odd = FaceRig::pcm(2, 0x0102);
  odd.push_back(0x7F);
  face::push_lane_voice(s, odd, 0);
  face::push_lane_voice(s, FaceRig::pcm(1, 0x0304), 0);
  EXPECT_EQ(s.lanes.back().held, (std::vector<std::uint8_t>{0x02, 0x01, 0x02, 0x01, 0x04, 0x03}));
  EXPECT_EQ(s.pending.items.back().offset_ms, 0u);  // 4 bytes so far: 0.125 ms
}

TEST(FaceSyncStep, VoiceWithoutVideoGoesAloneAfterMaxWaitAndThreeLateFallBack) {
  FaceRig rig;
  rig.live();
  for (std::uint32_t k = 0; k < 3; ++k) {
    // Sentences start 1000 ms apart, so each 600 ms wait has run out before the next sentence
    // begins and each counts as late on its own.
    const std::uint64_t t0 = 1000 * k;
    rig.at(t0);
    begin(*rig.client);
    push(*rig.client, FaceRig::pcm(320, 5));
    rig.at(t0 + 599);
    face::face_tick(*rig.client);
    EXPECT_TRUE(FaceRig::drain(*rig.voice).empty()) << "sentence " << k + 1 << " released early";
    rig.at(t0 + 600);
    face::face_tick(*rig.client);
    EXPECT_EQ(FaceRig::drain(*rig.voice).size(), 320u);
    EXPECT_EQ(FaceRig::drain(*rig.monitor).size(), 320u);
    end(*rig.client);
  }
  EXPECT_EQ(rig.client->face_video(), FaceVideo::Fallback);
  std::vector<FaceVideo> videos;
  // Reports from other states are left out, since only the video condition while live is of
  // interest.
  for (auto& r : rig.reports)
    if (r.first == face::FaceState::Live) videos.push_back(r.second);
  // Live first (ok), then late, then fallback (the second late changes nothing).
  EXPECT_EQ(videos, (std::vector<FaceVideo>{FaceVideo::Ok, FaceVideo::Late, FaceVideo::Fallback}));

  // In fallback a new sentence's voice plays at once and no frame is shown.
  rig.at(5000);
  begin(*rig.client);
  push(*rig.client, FaceRig::pcm(32, 9));
  EXPECT_EQ(FaceRig::drain(*rig.voice).size(), 32u);
  EXPECT_FALSE(face::face_frame(*rig.client, 0, 0).show);
}

TEST(FaceSyncStep, FirstFrameFixesTheReleaseAndTheDisplayTime) {
  FaceRig rig;
  rig.live({.offset_ms = 0, .lat_ms = 600, .max_wait_ms = 600});
  rig.at(10000);
  begin(*rig.client);
  push(*rig.client, FaceRig::pcm(160, 3));
  rig.at(10250);
  auto d = face::face_frame(*rig.client, 1, 40);
  EXPECT_TRUE(d.show);
  // The voice began at 10000 and no latency has been measured yet, so the hold is `lat_ms`:
  // release at 10600. The frame's own offset of 40 is added to that, giving 10640.
  EXPECT_EQ(d.at_ms, 10640);
  rig.at(10599);
  face::face_tick(*rig.client);
  EXPECT_TRUE(FaceRig::drain(*rig.voice).empty());
  rig.at(10600);
  face::face_tick(*rig.client);
  EXPECT_EQ(FaceRig::drain(*rig.voice).size(), 160u);
  // Once released, later voice of the sentence plays at once.
  push(*rig.client, FaceRig::pcm(16, 3));
  EXPECT_EQ(FaceRig::drain(*rig.voice).size(), 16u);
  EXPECT_EQ(rig.client->face_video(), FaceVideo::Ok);
  {
    std::lock_guard lock(rig.client->mu);
    // What is measured is the first frame's arrival less the start of the voice, 10250 - 10000. It
    // did not shorten this sentence's own hold.
    EXPECT_EQ(rig.client->sync.latencies, (std::deque<std::uint32_t>{250}));
  }
  // A released lane that holds nothing needs no cancel when the next opens.
  rig.sent.take();
  begin(*rig.client);
  EXPECT_EQ(rig.sent.take(), (std::vector<FaceLaneItem>{FaceLaneItem::start(2)}));
}

TEST(FaceSyncStep, HoldDelayFromMedianAndOffset) {
  struct Case {
    std::int64_t offset_ms;
    std::uint64_t want_release;
  } cases[] = {
      {0, 1300},                                         // median of 100, 200, 300, 500 is 300 (the upper one)
      {-1000, 1010},                                     // below zero: released when the first frame arrives
      {std::numeric_limits<std::int64_t>::max(), 1600},  // clamped to max_wait_ms, no overflow
  };
  for (auto& c : cases) {
    face::FaceSync s;
    s.offset_ms = c.offset_ms;
    s.latencies = {100, 300, 200, 500};
    face::open_face_lane(s);
    face::push_lane_voice(s, FaceRig::pcm(16, 1), 1000);
    // The hold is the median plus the offset, kept between 0 and `max_wait_ms`, and counts from
    // the voice at 1000. With -1000 it would be -700, so it becomes 0, and the release moves up to
    // the frame's arrival at 1010.
    auto d = face::on_face_frame(s, 1, 0, 1010);
    EXPECT_TRUE(s.lanes.back().scheduled);
    EXPECT_EQ(s.lanes.back().release_at, c.want_release) << c.offset_ms;
    EXPECT_EQ(d.show, true);
    // The new 10 ms joins the list after the hold is worked out; counted before, it would make the
    // median 200 and the first release 1200.
    EXPECT_EQ(s.latencies.back(), 10u);
  }
}

TEST(FaceSyncStep, FramesThatAreNotShown) {
  face::FaceSync s;
  face::open_face_lane(s);  // 1: ended without voice
  face::end_face_lane(s, 0);
  // With no voice there is nothing to hold or to time a frame against, so its frames are refused
  // and add no latency.
  EXPECT_TRUE(s.lanes.back().no_hold);
  EXPECT_FALSE(face::on_face_frame(s, 1, 0, 10).show);
  EXPECT_FALSE(face::on_face_frame(s, 1, 40, 50).show);

  // A number not among the kept lanes changes nothing.
  auto before = s.lanes.back().frame_seen;
  EXPECT_FALSE(face::on_face_frame(s, 99, 0, 60).show);
  EXPECT_EQ(s.lanes.back().frame_seen, before);
  EXPECT_TRUE(s.latencies.empty());

  // A frame arriving after max_wait_ms does not schedule: the voice goes late.
  face::open_face_lane(s);
  face::push_lane_voice(s, FaceRig::pcm(16, 1), 100);
  auto d = face::on_face_frame(s, 2, 0, 701);
  EXPECT_FALSE(d.show);
  EXPECT_TRUE(s.lanes.back().late);
  // The wait ran out at 700, yet the 601 ms is still recorded, so slow video counts in later
  // medians. The lane is marked late by the frame itself, without a tick.
  EXPECT_EQ(s.latencies.back(), 601u);
}

TEST(FaceClientLive, GoingLiveAndEndingLetHeldVoiceGo) {
  FaceRig rig;
  rig.live();
  begin(*rig.client);
  push(*rig.client, FaceRig::pcm(64, 2));
  // The lane start and one audio item: audio goes out at once, while its playback is held.
  EXPECT_EQ(rig.sent.take().size(), 2u);
  EXPECT_TRUE(FaceRig::drain(*rig.voice).empty());

  // A new link: the held voice plays, numbering restarts with the new figures.
  rig.client->go_live({.offset_ms = 40, .lat_ms = 300, .max_wait_ms = 500}, rig.sent.sink());
  EXPECT_EQ(FaceRig::drain(*rig.voice).size(), 64u);
  // The sentence does not carry over to the new link; voice needs a fresh start before it belongs
  // to a lane again.
  EXPECT_FALSE(rig.client->in_sentence);
  begin(*rig.client);
  auto items = rig.sent.take();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], FaceLaneItem::start(1));
  {
    std::lock_guard lock(rig.client->mu);
    EXPECT_EQ(rig.client->sync.max_wait_ms, 500u);
    EXPECT_EQ(rig.client->sync.offset_ms, 40);
  }

  push(*rig.client, FaceRig::pcm(32, 2));
  // Ending the link must play the 32 held samples, as no later frame or tick of this link would
  // release them.
  rig.client->end_live();
  EXPECT_FALSE(rig.client->active);
  EXPECT_FALSE(rig.client->in_sentence);
  EXPECT_EQ(FaceRig::drain(*rig.voice).size(), 32u);
  rig.sent.take();
  // Items made while nothing is live are dropped.
  begin(*rig.client);
  EXPECT_TRUE(rig.sent.take().empty());
}

TEST(FaceProcess, SyncGivesTheRunsQueuesAndLetsThemGoAfterTheHeldVoice) {
  audio::QueuePtr voice = audio::new_playback_queue(), monitor = audio::new_playback_queue();
  FaceRig rig;
  // The rig's own queues are taken away first, so the sinks seen after the sync can only come from
  // the session info.
  rig.client->set_sinks({});
  face::install_face_client(rig.client);
  face::set_face_session_info(
      face::FaceSessionInfo{"https://web", [] { return std::string("t"); }, "en", voice, monitor});
  face::sync_face_client();
  EXPECT_EQ(rig.client->sinks(), (std::vector<audio::QueuePtr>{voice, monitor}));

  rig.live();
  begin(*rig.client);
  push(*rig.client, FaceRig::pcm(48, 4));
  // The engine stops: the held voice still reaches the run's queues, then the
  // client lets them go.
  face::set_face_session_info(std::nullopt);
  // Order matters inside this call: were the sinks dropped before the lanes are released, the 48
  // held samples would have no queue to go to.
  face::sync_face_client();
  EXPECT_EQ(FaceRig::drain(*voice).size(), 48u);
  EXPECT_EQ(FaceRig::drain(*monitor).size(), 48u);
  EXPECT_TRUE(rig.client->sinks().empty());
  EXPECT_FALSE(rig.client->active);
  // The installed client is shared by the whole process, so it is removed here to keep later tests
  // from finding this one.
  face::install_face_client(nullptr);
}
