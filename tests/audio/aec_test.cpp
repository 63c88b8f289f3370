// The microphone's echo step: framing at the stream rate, the reference, the
// switch on and off, and the echo measurement; then the real canceller on a
// played signal that leaks back into the microphone.
#include "audio/processing/aec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace velmora::audio;

namespace {

// Hands the frame back scaled, so the measurement's arithmetic is exact.
class ScalingCanceller : public EchoCanceller {
 public:
  float scale = 1.0f;
  bool refuse = false;
  bool has_figures = false;
  int renders = 0;
  bool process_render(std::span<const float> f) override {
    ++renders;
    return f.size() == 160;
  }
  bool process_capture(std::span<const float> in, std::span<float> out, int delay_ms) override {
    EXPECT_EQ(delay_ms, 40);
    if (refuse) return false;
    for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * scale;
    return true;
  }
  Figures figures() override {
    if (!has_figures) return {};
    return {12.0f, 20.0f, 48};
  }
};

struct AecRig {
  std::shared_ptr<EchoStats> stats = std::make_shared<EchoStats>();
  ScalingCanceller* fake;
  std::unique_ptr<EchoStage> stage;
  explicit AecRig(uint32_t rate) {
    auto c = std::make_unique<ScalingCanceller>();
    fake = c.get();
    stage = std::make_unique<EchoStage>(rate, stats, std::move(c));
  }
};

std::vector<int16_t> tone(size_t n, double amp, double freq, uint32_t rate, size_t offset = 0) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * double(i + offset) / rate)));
  return v;
}

}  // namespace

TEST(EchoStage, FramesAtTheStreamRate) {
  struct Case {
    uint32_t rate;
    size_t block;
    size_t out;
    size_t waiting;
  };
  for (auto c :
       {Case{48000, 480, 480, 0}, Case{48000, 400, 0, 400}, Case{44100, 1000, 882, 118}, Case{16000, 320, 320, 0}}) {
    AecRig r(c.rate);
    std::vector<int16_t> out;
    r.stage->process({}, std::vector<int16_t>(c.block, 100), out);
    EXPECT_EQ(out.size(), c.out) << c.rate << "/" << c.block;
    EXPECT_EQ(r.stage->waiting_capture(), c.waiting) << c.rate;
  }
  AecRig r(48000);
  std::vector<int16_t> out;
  r.stage->process({}, std::vector<int16_t>(400, 7), out);
  r.stage->process({}, std::vector<int16_t>(400, 7), out);
  EXPECT_EQ(out.size(), 480u);
  EXPECT_EQ(out[0], 7);
}

TEST(EchoStage, SwitchingOffHandsOnTheWaitingSamples) {
  AecRig r(48000);
  std::vector<int16_t> out;
  auto first = tone(780, 9000, 440, 48000);
  r.stage->process({}, first, out);
  ASSERT_EQ(out.size(), 480u);
  ASSERT_EQ(r.stage->waiting_capture(), 300u);
  std::vector<int16_t> after;
  r.stage->bypass(std::vector<int16_t>(10, 5), after);
  ASSERT_EQ(after.size(), 310u);
  for (size_t i = 0; i < 300; ++i) EXPECT_EQ(after[i], first[480 + i]) << i;  // 16-bit values survive the round trip
  EXPECT_EQ(after[300], 5);
  EXPECT_FALSE(r.stage->active());
  EXPECT_FALSE(r.stats->active.load());
  std::vector<int16_t> again;
  r.stage->bypass(std::vector<int16_t>(10, 5), again);
  EXPECT_EQ(again.size(), 10u);
}

TEST(EchoStage, RefusedCaptureFramePassesUnchanged) {
  AecRig r(16000);
  r.fake->refuse = true;
  auto in = tone(160, 5000, 300, 16000);
  std::vector<int16_t> out;
  r.stage->process({}, in, out);
  EXPECT_EQ(out, in);
}

TEST(EchoStage, ReferenceFramesAndActivityThreshold) {
  // RMS 29 does not count as playing, 30 does.
  for (auto [level, counts] : {std::pair<int16_t, bool>{29, false}, {30, true}}) {
    AecRig r(16000);
    std::vector<int16_t> out;
    r.stage->process(std::vector<int16_t>(400, level), std::vector<int16_t>(160, 0), out);
    EXPECT_EQ(r.fake->renders, 2) << level;  // 400 reference samples: two frames, 80 wait
    EXPECT_EQ(r.stage->waiting_render(), 80u);
    EXPECT_EQ(r.stage->echo_frames(), counts ? 1u : 0u) << level;
  }
}

TEST(EchoStage, EchoCountsForTwoSecondsAfterTheReference) {
  AecRig r(16000);
  std::vector<int16_t> out;
  r.stage->process(std::vector<int16_t>(160, 1000), std::vector<int16_t>(160, 0), out);
  for (int i = 0; i < 300; ++i) r.stage->process({}, std::vector<int16_t>(160, 0), out);
  EXPECT_EQ(r.stage->echo_frames(), 200u);  // frames 1..200 after the active block
}

TEST(EchoStage, MeasurementPublishesOnceASecond) {
  struct Case {
    float scale;        // output amplitude relative to input
    int16_t amplitude;  // input
    float removed_db;
    uint64_t removed_frames;
  };
  // Equal power: 0 dB, nothing removed. A tenth of the amplitude: 20 dB, and
  // with input above RMS 65 the window counts as removed; below it, it does not.
  for (auto c : {Case{1.0f, 3000, 0.0f, 0}, Case{0.1f, 3000, 20.0f, 100}, Case{0.1f, 60, 20.0f, 0}}) {
    AecRig r(16000);
    r.fake->scale = c.scale;
    std::vector<int16_t> out;
    for (int i = 0; i < 100; ++i)
      r.stage->process(std::vector<int16_t>(160, 1000), std::vector<int16_t>(160, c.amplitude), out);
    EXPECT_NEAR(r.stats->removed_db.load(), c.removed_db, 0.05) << c.scale << " " << c.amplitude;
    EXPECT_EQ(r.stage->removed_frames(), c.removed_frames);
    EXPECT_FLOAT_EQ(r.stats->echo_s.load(), 1.0f);
    EXPECT_TRUE(r.stats->echo_now.load());
  }
}

TEST(EchoStage, ShortWindowLeavesTheFigureAlone) {
  AecRig r(16000);
  r.fake->scale = 0.1f;
  std::vector<int16_t> out;
  for (int i = 0; i < 100; ++i) r.stage->process({}, std::vector<int16_t>(160, 3000), out);
  r.stage->process(std::vector<int16_t>(160, 1000), {}, out);
  for (int i = 0; i < 100; ++i) r.stage->process({}, std::vector<int16_t>(160, 3000), out);
  // 100 echo frames ended in window 2 of 2 … the second window held all 100 → published.
  EXPECT_NEAR(r.stats->removed_db.load(), 20.0f, 0.05);
  AecRig q(16000);
  q.fake->scale = 0.1f;
  for (int i = 0; i < 60; ++i) q.stage->process({}, std::vector<int16_t>(160, 3000), out);
  q.stage->process(std::vector<int16_t>(160, 1000), {}, out);
  for (int i = 0; i < 40; ++i) q.stage->process({}, std::vector<int16_t>(160, 3000), out);
  // Only 40 echo frames in the first window: nothing published, nothing counted.
  EXPECT_EQ(q.stats->removed_db.load(), 0.0f);
  EXPECT_EQ(q.stage->removed_frames(), 0u);
  EXPECT_EQ(q.stage->echo_frames(), 40u);
}

TEST(EchoStage, LongEchoHalvesTheCounters) {
  AecRig r(16000);
  r.fake->scale = 0.1f;
  std::vector<int16_t> out;
  for (int i = 0; i < 6100; ++i)
    r.stage->process(std::vector<int16_t>(160, 1000), std::vector<int16_t>(160, 3000), out);
  // 6100 echo frames > 6000 at the publication of frame 6100: halved.
  EXPECT_EQ(r.stage->echo_frames(), 3050u);
  EXPECT_EQ(r.stage->removed_frames(), 3050u);
  EXPECT_FLOAT_EQ(r.stats->echo_s.load(), 30.5f);
  EXPECT_FLOAT_EQ(r.stats->removed_s.load(), 30.5f);
}

TEST(EchoStage, MissingFiguresAreNotANumber) {
  AecRig r(16000);
  EXPECT_EQ(r.stats->delay_ms.load(), -1);
  std::vector<int16_t> out;
  for (int i = 0; i < 100; ++i) r.stage->process({}, std::vector<int16_t>(160, 0), out);
  EXPECT_TRUE(std::isnan(r.stats->erle_db.load()));
  EXPECT_TRUE(std::isnan(r.stats->erl_db.load()));
  EXPECT_EQ(r.stats->delay_ms.load(), -1);
  AecRig f(16000);
  f.fake->has_figures = true;
  for (int i = 0; i < 100; ++i) f.stage->process({}, std::vector<int16_t>(160, 0), out);
  EXPECT_EQ(f.stats->erle_db.load(), 20.0f);
  EXPECT_EQ(f.stats->erl_db.load(), 12.0f);
  EXPECT_EQ(f.stats->delay_ms.load(), 48);
}

// The real canceller: a noise-like signal played on the headphones comes back
// into the microphone 40 ms later, attenuated and filtered; the microphone's
// own signal (a quiet tone) must survive.
TEST(EchoStageWebrtc, RemovesALeakedPlayback) {
  for (uint32_t rate : {48000u, 44100u, 16000u}) {
    auto stats = std::make_shared<EchoStats>();
    EchoStage stage(rate, stats);
    std::mt19937 rng(7);
    std::normal_distribution<double> nd(0.0, 3000.0);
    const size_t delay16 = 640;  // 40 ms at 16 kHz
    std::vector<int16_t> played;
    double in_pow = 0, out_pow = 0;
    std::vector<int16_t> out;
    for (int f = 0; f < 1000; ++f) {  // 10 s
      std::vector<int16_t> ref(160);
      for (auto& s : ref) s = static_cast<int16_t>(std::clamp(nd(rng), -32000.0, 32000.0));
      played.insert(played.end(), ref.begin(), ref.end());
      // Microphone block: the played signal delayed, at 0.3 of its level, resampled by nearest sample.
      size_t n = rate / 100;
      std::vector<int16_t> mic(n);
      for (size_t i = 0; i < n; ++i) {
        size_t idx = f * 160 + i * 160 / n;
        double echo = idx >= delay16 ? 0.3 * played[idx - delay16] : 0.0;
        mic[i] = static_cast<int16_t>(std::lround(echo));
      }
      out.clear();
      stage.process(ref, mic, out);
      if (f >= 500) {
        for (auto s : mic) in_pow += double(s) * s;
        for (auto s : out) out_pow += double(s) * s;
      }
    }
    double erle = 10 * std::log10(in_pow / std::max(out_pow, 1.0));
    RecordProperty("erle_db_" + std::to_string(rate), std::to_string(erle));
    EXPECT_GT(erle, 10.0) << rate;
    EXPECT_GT(stats->removed_s.load(), 4.0f) << rate;
    EXPECT_TRUE(stats->active.load());
    // Once the playback stops, the user's own voice (a tone here) goes through.
    double near_in = 0, near_out = 0;
    for (int f = 0; f < 300; ++f) {
      size_t n = rate / 100;
      auto mic = tone(n, 4000, 300, rate, f * n);
      out.clear();
      stage.process(std::vector<int16_t>(160, 0), mic, out);
      if (f >= 200) {
        for (auto s : mic) near_in += double(s) * s;
        for (auto s : out) near_out += double(s) * s;
      }
    }
    EXPECT_LT(std::abs(10 * std::log10(near_in / std::max(near_out, 1.0))), 3.0) << rate;
  }
}
