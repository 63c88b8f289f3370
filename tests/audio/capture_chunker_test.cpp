// The chunker of a capture: 20 ms chunks, automatic gain, push-to-talk, mute,
// pause, playback guard and gate, and the lane's bound.
#include "audio/stream/capture.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace velmora::audio;

namespace {

struct ChunkerRig {
  LaneReceiver rx;
  CaptureSink sink;
  double t = 0.0;
  uint64_t wall = 1'000'000;

  explicit ChunkerRig(size_t lane_room = kLaneQueueChunks, QueuePtr gate = nullptr, std::vector<QueuePtr> guards = {}) {
    auto [tx, r] = lane_channel(lane_room);
    rx = std::move(r);
    LaneCapture lc{std::move(guards), std::move(tx), std::make_shared<CaptureFlags>(), std::make_shared<CaptureStats>(),
                   std::move(gate)};
    sink = make_capture_sink(lc);
    sink.clock = [this] { return t; };
    sink.wall_ms = [this] { return wall; };
  }
  CaptureFlags& flags() { return *sink.flags; }
  CaptureStats& stats() { return *sink.stats; }
  // Feeds one 20 ms chunk of a constant value and advances the clock by 20 ms.
  void feed(int16_t value, size_t n = kChunkSamples) {
    std::vector<int16_t> s(n, value);
    process_capture_chunk(sink, s);
    t += 0.02 * static_cast<double>(n) / kChunkSamples;
  }
  std::vector<AudioChunk> drain() {
    std::vector<AudioChunk> out;
    while (auto c = rx.try_recv()) out.push_back(std::move(*c));
    return out;
  }
};

bool all_zero(const AudioChunk& c) {
  return std::all_of(c.begin(), c.end(), [](int16_t v) { return v == 0; });
}

}  // namespace

TEST(CaptureChunker, CutsExactChunksAcrossCalls) {
  ChunkerRig r;
  std::vector<int16_t> a(250), b(450);
  std::iota(a.begin(), a.end(), 1);
  std::iota(b.begin(), b.end(), 251);
  process_capture_chunk(r.sink, a);
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.sink.pending.size(), 250u);
  process_capture_chunk(r.sink, b);
  auto chunks = r.drain();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(r.sink.pending.size(), 60u);
  for (size_t i = 0; i < 640; ++i) EXPECT_EQ(chunks[i / 320][i % 320], static_cast<int16_t>(i + 1));
  EXPECT_EQ(r.stats().samples_in.load(), 700u);
  EXPECT_EQ(r.stats().chunks_sent.load(), 2u);
}

TEST(CaptureChunker, PeakOfMostNegativeSampleIsFullScale) {
  ChunkerRig r;
  std::vector<int16_t> s(320, 0);
  s[7] = -32768;
  process_capture_chunk(r.sink, s);
  EXPECT_FLOAT_EQ(r.stats().peak.load(), 1.0f);
}

TEST(CaptureChunker, AutomaticGainFollowsThePeakTracker) {
  ChunkerRig r;
  r.flags().agc = true;
  r.sink.agc_on = true;
  struct Step {
    int16_t peak;
    float gain;
    float tracker;
  };
  const Step steps[] = {
      {500, 1.0f, 0.0f},                    // 500 x 1 <= 2000: nothing moves
      {3000, 4.0f, 3000.0f},                // tracker 3000, gain 12000/3000
      {1000, 12000.0f / 2985.0f, 2985.0f},  // tracker decays to 2985
      {400, 12000.0f / 2985.0f, 2985.0f},   // 400 x 4.02 <= 2000: kept
  };
  for (const auto& st : steps) {
    std::vector<int16_t> s(320, 0);
    s[0] = st.peak;
    process_capture_chunk(r.sink, s);
    EXPECT_NEAR(r.sink.gain, st.gain, 1e-4) << st.peak;
    EXPECT_NEAR(r.sink.peak_track, st.tracker, 1e-2) << st.peak;
  }
  auto chunks = r.drain();
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0][0], 500);
  EXPECT_EQ(chunks[1][0], 12000);  // the chunk that set the gain is scaled by it
  // Switching automatic gain off restores unity at the next call, and on again starts fresh.
  r.flags().agc = false;
  r.feed(100);
  EXPECT_EQ(r.sink.gain, 1.0f);
  r.flags().agc = true;
  r.feed(100);
  EXPECT_EQ(r.sink.gain, 1.0f);
  EXPECT_EQ(r.sink.peak_track, 0.0f);
}

TEST(CaptureChunker, GainStaysWithinItsBounds) {
  for (auto [peak, gain] : {std::pair<int16_t, float>{700, 16.0f}, {20000, 1.0f}}) {
    ChunkerRig r;
    r.flags().agc = true;
    r.sink.agc_on = true;
    r.sink.gain = 4.0f;  // so that 700 counts (700 x 4 > 2000)
    r.feed(peak);
    EXPECT_FLOAT_EQ(r.sink.gain, gain) << peak;
  }
}

TEST(CaptureChunker, PushToTalkWithholdsAfterTheReleaseDelay) {
  ChunkerRig r;
  r.flags().ptt_enabled = true;
  r.flags().ptt_release_deadline_ms = r.wall + 500;
  for (int i = 0; i < 25; ++i) {  // 500 ms of chunks pass
    r.feed(1000);
    r.wall += 20;
  }
  r.feed(1000);  // deadline reached
  EXPECT_EQ(r.stats().chunks_sent.load(), 25u);
  EXPECT_EQ(r.stats().chunks_withheld.load(), 1u);

  r.flags().ptt_release_deadline_ms = 0;  // no deadline: withheld at once
  r.feed(1000);
  EXPECT_EQ(r.stats().chunks_withheld.load(), 2u);
  r.flags().ptt_active = true;
  r.feed(1000);
  EXPECT_EQ(r.stats().chunks_sent.load(), 26u);
}

TEST(CaptureChunker, SilencingOrderAndCounters) {
  // Each row sets switches, feeds one loud chunk and says what the lane gets.
  struct Row {
    const char* name;
    bool ptt_idle, muted, paused, preview;
    bool sent, silent;
    uint64_t withheld, muted_n, silenced;
  };
  const Row rows[] = {
      {"plain", false, false, false, false, true, false, 0, 0, 0},
      {"ptt first", true, true, true, false, false, false, 1, 0, 0},
      {"muted beats pause", false, true, true, true, true, true, 0, 1, 0},
      {"paused", false, false, true, false, true, true, 0, 0, 1},
      {"preview hold", false, false, false, true, true, true, 0, 0, 1},
  };
  for (const auto& row : rows) {
    ChunkerRig r;
    r.flags().ptt_enabled = row.ptt_idle;
    r.flags().muted = row.muted;
    r.flags().paused = row.paused;
    r.flags().preview_hold = row.preview;
    r.feed(5000);
    auto got = r.drain();
    EXPECT_EQ(got.size(), row.sent ? 1u : 0u) << row.name;
    if (!got.empty()) {
      EXPECT_EQ(all_zero(got[0]), row.silent) << row.name;
    }
    EXPECT_EQ(r.stats().chunks_withheld.load(), row.withheld) << row.name;
    EXPECT_EQ(r.stats().chunks_muted.load(), row.muted_n) << row.name;
    EXPECT_EQ(r.stats().chunks_silenced.load(), row.silenced) << row.name;
  }
}

TEST(CaptureChunker, GuardHoldsAfterPreviewAndPlayback) {
  auto guard = new_playback_queue();
  ChunkerRig r(kLaneQueueChunks, nullptr, {guard});
  r.flags().preview_hold = true;
  r.feed(5000);
  r.flags().preview_hold = false;
  // Still silenced for 0.35 s after the hold ended (the clock is now 0.02).
  int silent = 0, loud = 0;
  for (int i = 0; i < 30; ++i) {
    r.feed(5000);
    auto c = r.drain();
    (all_zero(c.back()) ? silent : loud)++;
  }
  EXPECT_EQ(silent, 17);  // chunks at t = 0.02 .. 0.34 (< 0.37)
  EXPECT_EQ(loud, 13);
  std::vector<int16_t> playing(100, 1);
  append_samples(*guard, playing);
  r.feed(5000);
  EXPECT_TRUE(all_zero(r.drain().back()));
}

TEST(CaptureChunker, GateClosesWhilePlaybackAndForItsHold) {
  auto gate_q = new_playback_queue();
  ChunkerRig r(kLaneQueueChunks, gate_q);
  r.flags().gate = true;
  r.flags().gate_ms = 310;  // off the 20 ms grid, so no chunk lands on the edge
  std::vector<int16_t> playing(16000, 1);
  append_samples(*gate_q, playing);
  for (int i = 0; i < 5; ++i) r.feed(5000);
  EXPECT_EQ(r.stats().chunks_silenced.load(), 5u);
  clear_playback_queue(*gate_q);
  // Last gated chunk at t = 0.08: silent until 0.39.
  int silent = 0;
  for (int i = 0; i < 20; ++i) {
    r.feed(5000);
    if (all_zero(r.drain().back())) ++silent;
  }
  EXPECT_EQ(silent, 15);  // t = 0.10 .. 0.38
  // Suspending the gate lets everything through even while playback runs.
  append_samples(*gate_q, playing);
  r.flags().gate_suspended = true;
  r.feed(5000);
  EXPECT_FALSE(all_zero(r.drain().back()));
}

TEST(CaptureChunker, FullLaneDropsAndCountsClosedLaneDoesNot) {
  ChunkerRig r(3);
  for (int i = 0; i < 5; ++i) r.feed(10);
  EXPECT_EQ(r.stats().chunks_sent.load(), 3u);
  EXPECT_EQ(r.stats().chunks_dropped.load(), 2u);
  EXPECT_EQ(r.stats().samples_in.load(), 1600u);
  r.rx.close();
  r.feed(10);
  EXPECT_EQ(r.stats().chunks_dropped.load(), 2u);
  EXPECT_EQ(r.stats().samples_in.load(), 1920u);
}

TEST(CaptureChunker, SilenceWatchNeedsTwentyQuietSeconds) {
  ChunkerRig r;
  // Loud speech, then quiet: the alarm waits for 20 s of quiet and stays down
  // while the loud piece is less than 90 s old.
  r.feed(2000);
  for (int i = 0; i < 1100; ++i) r.feed(0);  // 22 s
  EXPECT_FALSE(r.stats().silent.load());
  for (int i = 0; i < 3500; ++i) r.feed(0);  // past 90 s since the loud piece
  EXPECT_TRUE(r.stats().silent.load());
  r.feed(100);
  EXPECT_FALSE(r.stats().silent.load());
}
