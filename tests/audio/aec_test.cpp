// The microphone's echo step: framing at the stream rate, the reference, the
// switch on and off, and the echo measurement; then the real canceller on a
// played signal that leaks back into the microphone.
#include "audio/processing/aec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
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
// into the microphone 40 ms later, attenuated and filtered, through a stall of
// the headphones; the microphone's own signal (a quiet tone) must survive.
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
      // The headphones stall once: the canceller goes on removing the echo.
      if (f == 300) stage.reference_stalled();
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

// After the headphones stall, the canceller keeps its normal mode while the
// reference flows again within a look of 200 ms; one that stays away for that
// look puts it in its mode for a stalled reference, which it runs only until
// the reference flows again: with reference frames keeping up with the
// capture it is back in its normal mode within a look of 200 ms, while a
// reference that stays away keeps it there.
TEST(EchoStageWebrtc, LeavesTheStallModeAsSoonAsTheReferenceFlowsAgain) {
  auto canceller = make_webrtc_echo_canceller(48000);
  ASSERT_TRUE(canceller);
  std::vector<float> ref(160, 0.01f), in(480, 0.0f), out(480);
  const auto frames = [&](int n, bool with_reference) {
    for (int i = 0; i < n; ++i) {
      if (with_reference) canceller->process_render(ref);
      canceller->process_capture(in, out, 40);
    }
  };
  frames(100, true);
  EXPECT_FALSE(canceller->stall_mode());
  canceller->reference_stalled();
  frames(5, false);
  frames(40, true);
  EXPECT_FALSE(canceller->stall_mode()) << "a short stall: the reference flowed again within the look";
  canceller->reference_stalled();
  frames(19, false);
  EXPECT_FALSE(canceller->stall_mode()) << "the look is not over";
  frames(1, false);
  EXPECT_TRUE(canceller->stall_mode()) << "nothing came over the look: the reference stopped";
  frames(300, false);  // the headphones play nothing
  EXPECT_TRUE(canceller->stall_mode()) << "no reference: the stall goes on";
  frames(20, true);
  EXPECT_FALSE(canceller->stall_mode()) << "the reference flows again";
  // A stall at 16 kHz keeps the normal mode (the longer filter gives NaN there).
  auto narrow = make_webrtc_echo_canceller(16000);
  ASSERT_TRUE(narrow);
  std::vector<float> in16(160, 0.0f), out16(160);
  narrow->process_render(ref);
  narrow->reference_stalled();
  for (int i = 0; i < 100; ++i) narrow->process_capture(in16, out16, 40);
  EXPECT_FALSE(narrow->stall_mode());
}

// Headphones with an 80 ms buffer that their player keeps full; every few
// seconds the player is kept from running for 100-170 ms (a loaded machine),
// so the buffer runs dry and they play silence for up to 90 ms before the
// player fills it again at once. Their sound comes back into the microphone
// 20 ms after they play it. Each stall is short: the reference flows again
// within the look that follows it, and what the headphones play after it has
// the echo delay it had before, so the echo must stay removed in every
// second. (Switching to the longer filter and back at every stall, and
// starting the queue and the delay measurement anew, removed 6-14 dB over
// the run at 48 kHz, 2-7 dB in its worst second.)
TEST(EchoStageWebrtc, ShortStallsOfTheHeadphonesLeaveTheEchoRemoved) {
  constexpr size_t kBuffer = 8, kRoom = 320;  // frames of 10 ms; samples at 16 kHz
  const size_t ticks = 2500;                  // 25 s
  std::mt19937 rng(3);
  std::normal_distribution<double> nd(0, 4000);
  std::uniform_int_distribution<size_t> syllable(1300, 4800), pause(500, 3200);
  std::vector<int16_t> far(160 * ticks, 0);
  for (size_t at = 0; at < far.size();) {
    const size_t len = std::min(syllable(rng), far.size() - at);
    for (size_t i = 0; i < len; ++i)
      far[at + i] = int16_t(std::clamp(nd(rng) * std::sin(M_PI * double(i) / double(len)), -30000.0, 30000.0));
    at += len + pause(rng);
  }
  for (uint32_t rate : {48000u, 16000u}) {
    EchoStage stage(rate, std::make_shared<EchoStats>());
    std::uniform_int_distribution<size_t> every(200, 350), starved(10, 17);
    std::deque<size_t> buffer;  // far frames given to the headphones, not yet played
    std::vector<int16_t> played;
    size_t next = 0, starve_at = every(rng), starve_end = starve_at + starved(rng), stalls = 0;
    bool dry = false;
    double in_pow = 0, out_pow = 0, second_in = 0, second_out = 0, worst_second = 1e9;
    size_t stall_mode_blocks = 0, stalls_seen = 0;
    const size_t n = rate / 100;
    std::vector<int16_t> tap, mic, out;
    for (size_t t = 0; t < ticks; ++t) {
      if (t == starve_end) {
        starve_at = t + every(rng);
        starve_end = starve_at + starved(rng);
      }
      if (t % 2 == 0) {  // the capture comes in blocks of 20 ms
        tap.clear();
        mic.clear();
      }
      if (t < starve_at)
        for (; buffer.size() < kBuffer; ++next) {
          buffer.push_back(next);
          tap.insert(tap.end(), far.begin() + static_cast<long>(next * 160),
                     far.begin() + static_cast<long>(next * 160 + 160));
        }
      const bool was_dry = dry;
      dry = buffer.empty();
      if (dry) {
        played.insert(played.end(), 160, 0);
      } else {
        played.insert(played.end(), far.begin() + static_cast<long>(buffer.front() * 160),
                      far.begin() + static_cast<long>(buffer.front() * 160 + 160));
        buffer.pop_front();
      }
      for (size_t i = 0; i < n; ++i) {
        const size_t idx = t * 160 + i * 160 / n;
        double echo = 0.0;
        if (idx >= kRoom) echo += 0.3 * played[idx - kRoom];
        if (idx >= kRoom + 48) echo += 0.1 * played[idx - kRoom - 48];
        mic.push_back(static_cast<int16_t>(std::lround(echo)));
      }
      stalls += dry && !was_dry;
      if (t % 2 == 0) continue;
      if (stalls != stalls_seen) {
        stalls_seen = stalls;
        stage.reference_stalled();
      }
      out.clear();
      stage.process(tap, mic, out);
      stall_mode_blocks += stage.stall_mode();
      if (t < 200) continue;  // the first 2 s: the canceller converges
      for (auto s : mic) second_in += double(s) * s;
      for (auto s : out) second_out += double(s) * s;
      if (t % 100 == 99) {
        worst_second = std::min(worst_second, 10 * std::log10(second_in / std::max(second_out, 1.0)));
        in_pow += second_in;
        out_pow += second_out;
        second_in = second_out = 0;
      }
    }
    ASSERT_GE(stalls, 7u);
    const double erle = 10 * std::log10(in_pow / std::max(out_pow, 1.0));
    RecordProperty("erle_db_" + std::to_string(rate), std::to_string(erle));
    RecordProperty("worst_second_db_" + std::to_string(rate), std::to_string(worst_second));
    EXPECT_EQ(stall_mode_blocks, 0u) << rate << ": every stall was short";
    EXPECT_GT(erle, 18.0) << rate;
    EXPECT_GT(worst_second, 12.0) << rate << ": echo left after a stall";
  }
}

// On a loaded machine the capture queue fills and blocks of the microphone
// are lost before the canceller, while the headphones' reference of that
// time still reaches it. Each loss would leave the reference behind the
// capture by as much (up to 600 ms here, beyond what the delay measurement
// looks at); told of the loss, the canceller drops that reference too, and
// the echo stays removed in every second after it.
TEST(EchoStageWebrtc, CaptureLostBeforeTheCancellerLeavesTheEchoRemoved) {
  constexpr size_t kRoom = 320;  // samples at 16 kHz: the echo comes 20 ms after it is played
  const size_t ticks = 2500;     // 25 s of 10 ms
  std::mt19937 rng(5);
  std::normal_distribution<double> nd(0, 4000);
  std::uniform_int_distribution<size_t> syllable(1300, 4800), pause(500, 3200);
  std::vector<int16_t> far(160 * ticks, 0);
  for (size_t at = 0; at < far.size();) {
    const size_t len = std::min(syllable(rng), far.size() - at);
    for (size_t i = 0; i < len; ++i)
      far[at + i] = int16_t(std::clamp(nd(rng) * std::sin(M_PI * double(i) / double(len)), -30000.0, 30000.0));
    at += len + pause(rng);
  }
  // Blocks of 20 ms lost from the block at the given tick on: 80, 260 and 600 ms.
  const std::vector<std::pair<size_t, size_t>> losses{{500, 4}, {1000, 13}, {1500, 30}};
  for (uint32_t rate : {48000u, 16000u}) {
    EchoStage stage(rate, std::make_shared<EchoStats>());
    const size_t n = rate / 100;
    std::vector<int16_t> tap, mic, out;
    size_t lost_blocks = 0;
    double in_pow = 0, out_pow = 0, second_in = 0, second_out = 0, worst_second = 1e9;
    for (size_t t = 0; t < ticks; t += 2) {
      // The tap keeps what the headphones play, whether or not the capture
      // of that time gets through.
      tap.insert(tap.end(), far.begin() + static_cast<long>(t * 160), far.begin() + static_cast<long>(t * 160 + 320));
      for (size_t i = 0; i < 2 * n; ++i) {
        const size_t idx = t * 160 + i * 160 / n;
        double echo = 0.0;
        if (idx >= kRoom) echo += 0.3 * far[idx - kRoom];
        if (idx >= kRoom + 48) echo += 0.1 * far[idx - kRoom - 48];
        mic.push_back(static_cast<int16_t>(std::lround(echo)));
      }
      for (const auto& [at, blocks] : losses)
        if (t >= at && t < at + 2 * blocks) {
          mic.clear();
          ++lost_blocks;
        }
      if (mic.empty()) continue;
      if (lost_blocks) stage.captures_lost(lost_blocks * 2 * n);
      lost_blocks = 0;
      out.clear();
      stage.process(tap, mic, out);
      tap.clear();
      if (t >= 200) {  // the first 2 s: the canceller converges
        for (auto s : mic) second_in += double(s) * s;
        for (auto s : out) second_out += double(s) * s;
      }
      mic.clear();
      if (t >= 200 && t % 100 == 98) {
        worst_second = std::min(worst_second, 10 * std::log10(second_in / std::max(second_out, 1.0)));
        in_pow += second_in;
        out_pow += second_out;
        second_in = second_out = 0;
      }
    }
    const double erle = 10 * std::log10(in_pow / std::max(out_pow, 1.0));
    RecordProperty("erle_db_" + std::to_string(rate), std::to_string(erle));
    RecordProperty("worst_second_db_" + std::to_string(rate), std::to_string(worst_second));
    std::printf("%u Hz: %.1f dB removed over the run, %.1f dB in its worst second\n", rate, erle, worst_second);
    EXPECT_GT(erle, 18.0) << rate;
    EXPECT_GT(worst_second, 12.0) << rate << ": echo left after a loss";
  }
}

namespace {

// Speech-like sound: voiced syllables (a pitch with its harmonics, gliding,
// under a smooth envelope) of uneven length between pauses of uneven length,
// at `rate`, RMS about `rms` while voiced. Different seeds and pitches make
// two talkers.
std::vector<float> talker(size_t n, uint32_t rate, double pitch, double rms, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> syllable(0.08, 0.3), pause(0.04, 0.35), glide(-0.25, 0.25);
  std::vector<float> v(n, 0.0f);
  for (size_t at = static_cast<size_t>(pause(rng) * rate); at < n;) {
    const size_t len = std::min(static_cast<size_t>(syllable(rng) * rate), n - at);
    const double g = glide(rng);
    double phase = 0.0;
    for (size_t i = 0; i < len; ++i) {
      const double t = double(i) / double(len);
      phase += 2 * M_PI * pitch * (1.0 + g * t) / rate;
      double s = 0.0;
      for (int h = 1; h <= 12; ++h) s += std::sin(h * phase) / h;
      v[at + i] = static_cast<float>(rms * 1.4 * std::sin(M_PI * t) * s);
    }
    at += len + static_cast<size_t>(pause(rng) * rate);
  }
  return v;
}

std::vector<int16_t> to_pcm(const std::vector<float>& v) {
  std::vector<int16_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(std::lround(v[i]), -32768L, 32767L));
  return out;
}

double frame_power(std::span<const int16_t> s) {
  double sq = 0.0;
  for (int16_t v : s) sq += double(v) * v;
  return sq / double(std::max<size_t>(s.size(), 1));
}

}  // namespace

// The user talks while the other side's voice plays in headphones, so none of
// it reaches the microphone: the canceller must hand the user's speech on as
// it does with the other side silent. (A canceller in its longer filter mode,
// or with a higher suppression, cut a large share of these frames by more
// than 3 dB.)
TEST(EchoStageWebrtc, KeepsTheUsersSpeechWhileTheOtherSideTalks) {
  const uint32_t rate = 48000;
  const size_t seconds = 12, frame = rate / 50, frame16 = 320;
  const auto far = to_pcm(talker(16000 * seconds, 16000, 210.0, 3000.0, 11));
  const auto near = to_pcm(talker(rate * seconds, rate, 115.0, 3000.0, 23));
  const std::vector<int16_t> silence(far.size(), 0);
  std::vector<int16_t> mic(near.size());
  // The microphone's own noise, about -70 dBFS.
  std::mt19937 rng(5);
  std::normal_distribution<float> nd(0.0f, 10.0f);
  for (size_t i = 0; i < near.size(); ++i) mic[i] = static_cast<int16_t>(std::lround(near[i] + nd(rng)));
  auto run = [&](const std::vector<int16_t>& played) {
    EchoStage stage(rate, std::make_shared<EchoStats>());
    std::vector<int16_t> out;
    for (size_t b = 0; b < seconds * 50; ++b)
      stage.process(std::span<const int16_t>(played.data() + b * frame16, frame16),
                    std::span<const int16_t>(mic.data() + b * frame, frame), out);
    return out;
  };
  const auto alone = run(silence), talking = run(far);
  ASSERT_EQ(alone.size(), mic.size());
  ASSERT_EQ(talking.size(), mic.size());

  double loudest = 0.0;
  for (size_t f = 0; f < seconds * 50; ++f) loudest = std::max(loudest, frame_power({near.data() + f * frame, frame}));
  size_t both = 0, down = 0;
  for (size_t f = 50; f < seconds * 50; ++f) {  // after the first second
    const bool user = frame_power({near.data() + f * frame, frame}) > loudest * 1e-3;
    const bool other = frame_power({far.data() + f * frame16, frame16}) > 1e4;
    if (!user || !other) continue;
    ++both;
    const double base = frame_power({alone.data() + f * frame, frame});
    if (10 * std::log10(base / std::max(frame_power({talking.data() + f * frame, frame}), 1e-3)) > 3.0) ++down;
  }
  ASSERT_GT(both, 100u);
  RecordProperty("frames_down_3db", std::to_string(down) + " of " + std::to_string(both));
  EXPECT_LT(double(down) / double(both), 0.1) << down << " of " << both << " frames more than 3 dB down";
}

// The delay estimate on a conversation: the reference's echo, delayed,
// attenuated and lightly smeared, under the user's own talk and noise, or the
// echo coming before the reference (held back too long).
TEST(EchoDelayEstimator, FindsTheEchoDelayUnderTheUsersTalk) {
  const uint32_t rate = 48000;
  const size_t seconds = 8, n16 = 16000 * seconds;
  const auto far16 = talker(n16, 16000, 210.0, 3000.0, 11);
  const auto near = talker(rate * seconds, rate, 115.0, 3000.0, 23);
  for (int delay_ms : {0, 40, 95, 220, 380, -120}) {
    std::vector<float> cap(rate * seconds, 0.0f);
    for (size_t i = 0; i < cap.size(); ++i) {
      // The reference at the capture's rate (nearest sample), delayed.
      const long at = static_cast<long>(i / 3) - delay_ms * 16;
      double echo = 0.0;
      for (long k : {0L, 16L, 48L})  // the direct path and two reflections
        if (at - k >= 0 && at - k < static_cast<long>(n16)) echo += (k == 0 ? 0.3 : 0.1) * far16[at - k];
      cap[i] = static_cast<float>((echo + near[i]) / 32768.0);
    }
    EchoDelayEstimator est;
    std::vector<float> ref(160);
    for (size_t f = 0; f < seconds * 100; ++f) {
      for (size_t i = 0; i < 160; ++i) ref[i] = far16[f * 160 + i] / 32768.0f;
      est.add({cap.data() + f * 480, 480}, ref);
    }
    ASSERT_TRUE(est.delay_ms().has_value()) << delay_ms;
    EXPECT_NEAR(*est.delay_ms(), delay_ms, 10) << delay_ms;
  }
}

// No delay is taken from what cannot give one: a reference that never plays,
// or one that repeats itself (a steady beat matches at every period).
TEST(EchoDelayEstimator, NoDelayFromSilenceOrASteadyBeat) {
  const uint32_t rate = 48000;
  const size_t seconds = 8;
  const auto near = talker(rate * seconds, rate, 115.0, 3000.0, 23);
  struct Case {
    const char* name;
    std::function<float(size_t)> ref16;  // sample i of the reference at 16 kHz
  };
  for (const Case& c : {Case{"silent", [](size_t) { return 0.0f; }},
                        Case{"beat", [](size_t i) {
                               const double t = double(i % 4000) / 4000.0;  // four a second
                               return static_cast<float>(0.2 * std::sin(M_PI * std::min(1.0, 4 * t)) *
                                                         std::sin(2 * M_PI * 300 * double(i) / 16000));
                             }}}) {
    EchoDelayEstimator est;
    std::vector<float> cap(480), ref(160);
    for (size_t f = 0; f < seconds * 100; ++f) {
      for (size_t i = 0; i < 160; ++i) ref[i] = c.ref16(f * 160 + i);
      for (size_t i = 0; i < 480; ++i) {
        const size_t at = f * 480 + i;
        cap[i] = near[at] / 32768.0f + (at >= 2880 ? 0.3f * c.ref16((at - 2880) / 3) : 0.0f);
      }
      est.add(cap, ref);
    }
    EXPECT_FALSE(est.delay_ms().has_value()) << c.name << ": " << est.delay_ms().value_or(0);
  }
}
