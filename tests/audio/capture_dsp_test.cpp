// The capture processing thread's work on each block: denoising at 48 kHz,
// the echo switch against the headphones' tap, the microphone rating runs and
// the lost-block report; and the thread itself behind an input stream.
#include "audio/stream/capture.hpp"
#include "base/log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>

using namespace velmora::audio;

namespace {

struct DspRig {
  LaneReceiver rx;
  CaptureFlagsHandle flags = std::make_shared<CaptureFlags>();
  CaptureStatsHandle stats = std::make_shared<CaptureStats>();
  EchoTapPtr tap;
  std::shared_ptr<std::atomic<uint64_t>> dropped = std::make_shared<std::atomic<uint64_t>>(0);
  std::unique_ptr<CaptureDsp> dsp;
  double t = 0.0;

  DspRig(uint32_t rate, bool with_tap, bool mic = true) {
    auto [tx, r] = lane_channel();
    rx = std::move(r);
    if (with_tap) tap = std::make_shared<EchoTap>();
    auto sink = make_capture_sink(LaneCapture{{}, std::move(tx), flags, stats, nullptr});
    sink.clock = [this] { return t; };
    dsp = std::make_unique<CaptureDsp>(std::move(sink), rate, mic ? flags : nullptr, tap, "mic", nullptr, dropped);
  }
  size_t lane_samples() {
    size_t n = 0;
    while (auto c = rx.try_recv()) n += c->size();
    return n;
  }
  void feed(std::vector<int16_t> block, double dt = 0.0) {
    dsp->process_block(block);
    t += dt;
  }
};

std::vector<int16_t> sine(size_t n, double amp, double freq, uint32_t rate, size_t offset = 0) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * double(i + offset) / rate)));
  return v;
}

}  // namespace

TEST(CaptureDsp, DenoiserFramesAt48kHzOnly) {
  DspRig r(48000, false);
  r.flags->noise_suppression = true;
  r.feed(std::vector<int16_t>(1000, 100));
  EXPECT_TRUE(r.dsp->denoise_active());
  EXPECT_EQ(r.dsp->denoise_waiting(), 40u);
  EXPECT_EQ(r.stats->samples_in.load(), 320u);  // 960 samples at 48 kHz
  // Off: the waiting 40 are dropped and raw blocks pass at once.
  r.flags->noise_suppression = false;
  r.feed(std::vector<int16_t>(480, 100));
  EXPECT_FALSE(r.dsp->denoise_active());
  EXPECT_EQ(r.dsp->denoise_waiting(), 0u);
  EXPECT_EQ(r.stats->samples_in.load(), 480u);

  DspRig c(44100, false);
  c.flags->noise_suppression = true;
  c.feed(std::vector<int16_t>(441, 100));
  EXPECT_FALSE(c.dsp->denoise_active());
  EXPECT_EQ(c.stats->samples_in.load(), 160u);
}

// A room: a low hiss, and every other 300 ms a voiced sound (harmonics of
// 140 Hz under a slow swell) well above it.
static std::vector<int16_t> hiss_and_voice(size_t n) {
  std::vector<int16_t> v(n);
  uint32_t lcg = 12345;
  for (size_t i = 0; i < n; ++i) {
    lcg = lcg * 1664525u + 1013904223u;
    double x = (static_cast<double>(lcg >> 16) / 65536.0 - 0.5) * 400.0;
    const double t = static_cast<double>(i) / 48000.0;
    if (static_cast<int>(t / 0.3) % 2 == 1) {
      const double swell = std::sin(M_PI * std::fmod(t, 0.3) / 0.3);
      for (int h = 1; h <= 12; ++h) x += swell * 4000.0 / h * std::sin(2 * M_PI * 140.0 * h * t);
    }
    v[i] = static_cast<int16_t>(std::lround(x));
  }
  return v;
}

// The meter's voice detector and the denoiser are one noise pass: what each
// gives is what each gave on its own. The reference denoises the way the
// denoiser did alone (its own state, its own frames from the switch) and
// sends that through a chain that does not denoise; the meter's blocks must
// match those of a meter alone on the same audio.
TEST(CaptureDsp, OneNoisePassServesTheMeterAndTheDenoiserAlike) {
  const auto room = hiss_and_voice(48000 * 3);
  for (size_t block : {960u, 1000u}) {
    DspRig shared(48000, false);
    shared.flags->noise_suppression = true;
    DspRig plain(48000, false);  // does not denoise: fed the reference's output
    DenoiseState alone;
    std::vector<float> pending, frame(DenoiseState::kFrame);
    MicMeter meter = new_mic_meter(48000);
    for (size_t at = 0; at + block <= room.size(); at += block) {
      std::vector<int16_t> in(room.begin() + static_cast<ptrdiff_t>(at),
                              room.begin() + static_cast<ptrdiff_t>(at + block));
      feed_mic_meter(meter, in);
      for (int16_t v : in) pending.push_back(static_cast<float>(v));
      std::vector<int16_t> denoised;
      size_t pos = 0;
      for (; pending.size() - pos >= DenoiseState::kFrame; pos += DenoiseState::kFrame) {
        alone.process_frame(std::span<const float>(pending.data() + pos, DenoiseState::kFrame), frame);
        for (float f : frame) denoised.push_back(f32_to_i16_rounded(f));
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(pos));
      shared.feed(in, static_cast<double>(block) / 48000.0);
      plain.feed(denoised, static_cast<double>(block) / 48000.0);
    }
    std::vector<int16_t> got, want;
    while (auto c = shared.rx.try_recv()) got.insert(got.end(), c->begin(), c->end());
    while (auto c = plain.rx.try_recv()) want.insert(want.end(), c->begin(), c->end());
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(got, want) << "blocks of " << block;

    const MicMeter& m = *shared.dsp->sink().meter;
    ASSERT_EQ(m.blocks.size(), meter.blocks.size());
    bool voiced = false, unvoiced = false;
    for (size_t i = 0; i < m.blocks.size(); ++i) {
      EXPECT_EQ(m.blocks[i].db, meter.blocks[i].db) << "block " << i;
      EXPECT_EQ(m.blocks[i].voice, meter.blocks[i].voice) << "block " << i;
      EXPECT_EQ(m.blocks[i].clipped, meter.blocks[i].clipped) << "block " << i;
      (meter.blocks[i].voice ? voiced : unvoiced) = true;
    }
    EXPECT_TRUE(voiced && unvoiced) << "the room has both voice and hiss";
  }
}

// Switched on in the middle of a frame, the denoiser neither repeats what
// already went out as it came nor loses it: what it holds back is the rest of
// the unfinished frame.
TEST(CaptureDsp, DenoiserSwitchedOnMidFrameRepeatsAndLosesNothing) {
  DspRig r(48000, false);
  r.feed(std::vector<int16_t>(1000, 100));
  r.feed(std::vector<int16_t>(1000, 100));  // 2000 out as they came; 80 into a frame
  r.flags->noise_suppression = true;
  r.feed(std::vector<int16_t>(1000, 100));  // frames end at 2400 and 2880
  EXPECT_EQ(r.dsp->denoise_waiting(), 120u);
  EXPECT_EQ(r.stats->samples_in.load() * 3, 3000u - 120u);
}

TEST(CaptureDsp, EchoSwitchEmptiesTheTap) {
  DspRig r(16000, true);
  std::vector<int16_t> played(8000, 3000);
  r.tap->push(played);
  // Off: the tap is emptied on every block and the block passes whole.
  r.feed(std::vector<int16_t>(320, 1));
  EXPECT_EQ(r.tap->size(), 0u);
  EXPECT_EQ(r.stats->samples_in.load(), 320u);
  r.tap->push(played);
  r.flags->echo_cancel = true;
  r.feed(std::vector<int16_t>(320, 1));
  // The reference played before the switch was thrown away, not used.
  EXPECT_EQ(r.dsp->echo()->echo_frames(), 0u);
  EXPECT_TRUE(r.stats->echo->active.load());
  r.tap->push(played);
  r.feed(std::vector<int16_t>(320, 1));
  EXPECT_EQ(r.tap->size(), 0u);
  EXPECT_GT(r.dsp->echo()->echo_frames(), 0u);
}

TEST(CaptureDsp, CallCaptureHasNoMeterNoEcho) {
  DspRig r(16000, false, false);
  r.feed(sine(320, 3000, 440, 16000), 1.0);
  EXPECT_EQ(r.dsp->echo(), nullptr);
  EXPECT_FALSE(r.dsp->sink().meter.has_value());
  EXPECT_EQ(r.lane_samples(), 320u);
  EXPECT_GT(r.stats->rms.load(), 2000.0f);
  EXPECT_EQ(r.stats->samples_signal.load(), 320u);
}

// A second of blocks: speech-like bursts at `voice_amp` over a floor of `floor_amp`.
static void feed_second(DspRig& r, double voice_amp, double floor_amp, size_t& offset) {
  for (int b = 0; b < 50; ++b) {
    double amp = (b % 5 < 3) ? voice_amp : floor_amp;
    r.feed(sine(320, amp, 220, 16000, offset), 0.02);
    offset += 320;
  }
}

TEST(CaptureDsp, MicPoorRisesAfterSixPoorRatingsAndFallsAfterTwelveGood) {
  DspRig r(16000, false);
  size_t off = 0;
  const double quiet_voice = 32768 * std::pow(10.0, -45.0 / 20) * std::sqrt(2.0);  // -45 dB: poor
  const double good_voice = 32768 * std::pow(10.0, -20.0 / 20) * std::sqrt(2.0);   // -20 dB over a -80 floor
  const double floor_amp = 32768 * std::pow(10.0, -80.0 / 20) * std::sqrt(2.0);
  int first_poor = -1;
  for (int s = 0; s < 16; ++s) {
    feed_second(r, quiet_voice, floor_amp, off);
    if (first_poor < 0 && r.stats->mic_poor.load()) first_poor = s;
  }
  ASSERT_GE(first_poor, 0);
  auto q = r.stats->read_quality();
  ASSERT_TRUE(q.is_object());
  EXPECT_EQ(q["level"], "poor");
  EXPECT_EQ(q.begin().key(), "voiceDb");
  // Muted: the runs freeze, so good audio does not clear the flag.
  r.flags->muted = true;
  for (int s = 0; s < 14; ++s) feed_second(r, good_voice, floor_amp, off);
  EXPECT_TRUE(r.stats->mic_poor.load());
  r.flags->muted = false;
  int cleared_after = -1;
  for (int s = 0; s < 16; ++s) {
    feed_second(r, good_voice, floor_amp, off);
    if (cleared_after < 0 && !r.stats->mic_poor.load()) cleared_after = s + 1;
  }
  EXPECT_EQ(cleared_after, 12);
}

// A stall of the headphones puts the canceller in its mode for a stalled
// reference and the flowing reference takes it out again: each switch is one
// line of the log and counted.
TEST(CaptureDsp, EachSwitchOfTheCancellersModeIsLogged) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%v");
  auto lg = velmora::module_logger("audio::streams");
  lg->sinks().push_back(ring);
  DspRig r(48000, true);
  r.flags->echo_cancel = true;
  const auto blocks = [&](int n, bool playing) {
    for (int i = 0; i < n; ++i) {
      if (playing) r.tap->push(std::vector<int16_t>(320, 500));
      r.feed(std::vector<int16_t>(960, 0));
    }
  };
  blocks(10, true);
  r.tap->note_stall();
  // The canceller looks 200 ms at the reference after a stall before it
  // takes it for stopped.
  blocks(9, false);
  EXPECT_FALSE(r.stats->echo->stall_mode.load());
  blocks(1, false);
  EXPECT_TRUE(r.stats->echo->stall_mode.load());
  blocks(20, true);
  EXPECT_FALSE(r.stats->echo->stall_mode.load());
  lg->sinks().pop_back();
  EXPECT_EQ(r.stats->echo->mode_switches.load(), 2u);
  std::vector<std::string> lines;
  for (auto l : ring->last_formatted()) lines.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[audio:mic] eco: os fones pararam; cancelador no filtro longo até a referência voltar",
                       "[audio:mic] eco: a referência voltou; cancelador de volta ao filtro normal"}));
}

TEST(CaptureDsp, ReportsOnlyTheGrowthOfLostBlocks) {
  // The record carries the streams module's target, so a filter by module selects it.
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%n|%v");
  auto lg = velmora::module_logger("audio::streams");
  lg->sinks().push_back(ring);
  DspRig r(16000, false, false);
  r.feed(std::vector<int16_t>(320, 0));
  EXPECT_EQ(r.dsp->last_drop_report(), "");
  r.dropped->store(3);
  r.feed(std::vector<int16_t>(320, 0));
  EXPECT_EQ(r.dsp->last_drop_report(), "[audio:mic] fila da captura cheia: 3 blocos descartados");
  r.feed(std::vector<int16_t>(320, 0));
  EXPECT_EQ(r.dsp->last_drop_report(), "");
  lg->sinks().pop_back();
  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1),
            "velmora_translate_lib::audio::streams|[audio:mic] fila da captura cheia: 3 blocos descartados");
}

TEST(BlockQueue, BoundedAndClosable) {
  BlockQueue q(2);
  std::vector<int16_t> a{1}, b{2}, c{3};
  EXPECT_EQ(q.try_push(a), BlockQueue::Push::Ok);
  EXPECT_EQ(q.try_push(b), BlockQueue::Push::Ok);
  EXPECT_EQ(q.try_push(c), BlockQueue::Push::Full);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(q.pop()->at(0), 1);
  q.close();
  EXPECT_EQ(q.try_push(c), BlockQueue::Push::Closed);
  EXPECT_EQ(q.pop()->at(0), 2);  // what was queued is still read
  EXPECT_FALSE(q.pop().has_value());
}

// Blocks refused while the queue is full are counted, in samples, with the
// next block that gets in: the processing thread learns where in the capture
// they were lost.
TEST(BlockQueue, RefusedBlocksAreCountedBeforeTheNextOneQueued) {
  BlockQueue q(2);
  std::vector<int16_t> a(10), b(20), c(30), d(40), e(50), got;
  uint64_t lost = 99;
  ASSERT_EQ(q.try_push(a), BlockQueue::Push::Ok);
  ASSERT_EQ(q.try_push(b), BlockQueue::Push::Ok);
  ASSERT_EQ(q.try_push(c), BlockQueue::Push::Full);
  ASSERT_EQ(q.try_push(d), BlockQueue::Push::Full);
  ASSERT_TRUE(q.pop(got, lost));
  EXPECT_EQ(got.size(), 10u);
  EXPECT_EQ(lost, 0u);
  ASSERT_EQ(q.try_push(e), BlockQueue::Push::Ok);
  ASSERT_TRUE(q.pop(got, lost));
  EXPECT_EQ(got.size(), 20u);
  EXPECT_EQ(lost, 0u) << "the loss came after this block";
  ASSERT_TRUE(q.pop(got, lost));
  EXPECT_EQ(got.size(), 50u);
  EXPECT_EQ(lost, 70u);
  ASSERT_EQ(q.try_push(a), BlockQueue::Push::Ok);
  ASSERT_TRUE(q.pop(got, lost));
  EXPECT_EQ(lost, 0u) << "counted once";
}

namespace {

// Counts the capture frames it is told were lost.
class LossCountingCanceller : public EchoCanceller {
 public:
  std::shared_ptr<std::vector<size_t>> lost = std::make_shared<std::vector<size_t>>();
  bool process_render(std::span<const float>) override { return true; }
  bool process_capture(std::span<const float> in, std::span<float> out, int) override {
    std::copy(in.begin(), in.end(), out.begin());
    return true;
  }
  Figures figures() override { return {}; }
  void captures_lost(size_t frames) override { lost->push_back(frames); }
};

}  // namespace

// The processing thread hands the samples lost before a block to the echo
// stage, which tells the canceller in whole 10 ms frames and carries the rest.
TEST(CaptureDsp, CaptureLostOnAFullQueueReachesTheCanceller) {
  auto [tx, rx] = lane_channel();
  auto flags = std::make_shared<CaptureFlags>();
  flags->echo_cancel = true;
  auto queue = std::make_shared<BlockQueue>(2);
  auto canceller = std::make_unique<LossCountingCanceller>();
  const auto lost = canceller->lost;
  CaptureDsp dsp(make_capture_sink(LaneCapture{{}, std::move(tx), flags, nullptr, nullptr}), 48000, flags,
                 std::make_shared<EchoTap>(), "mic", queue, nullptr, std::move(canceller));
  const auto push = [&](size_t n) {
    std::vector<int16_t> block(n, 0);
    return queue->try_push(block);
  };
  ASSERT_EQ(push(960), BlockQueue::Push::Ok);
  ASSERT_EQ(push(960), BlockQueue::Push::Ok);
  ASSERT_EQ(push(960), BlockQueue::Push::Full);
  ASSERT_EQ(push(720), BlockQueue::Push::Full);  // 35 ms lost: 3 frames and 5 ms over
  std::vector<int16_t> block;
  uint64_t before = 0;
  ASSERT_TRUE(queue->pop(block, before));
  dsp.process_block(block, before);
  ASSERT_EQ(push(960), BlockQueue::Push::Ok);
  queue->close();
  ASSERT_TRUE(queue->pop(block, before));
  dsp.process_block(block, before);
  EXPECT_TRUE(lost->empty()) << "nothing was lost before the second block";
  ASSERT_TRUE(queue->pop(block, before));
  dsp.process_block(block, before);
  EXPECT_EQ(*lost, std::vector<size_t>{3});
  std::vector<int16_t> last(960, 0);
  dsp.process_block(last, 240);  // 5 ms more: with the 5 ms over, a frame
  EXPECT_EQ(*lost, (std::vector<size_t>{3, 1}));
}

// The stream callback queues a block and gets storage back for the next one:
// once warmed up, a block of the usual size needs no allocation on the device
// thread.
TEST(BlockQueue, StorageGoesRoundBetweenCallbackAndProcessing) {
  BlockQueue q(8, 2, 960);
  std::vector<int16_t> block, taken;
  block.reserve(960);
  for (int round = 0; round < 100; ++round) {
    block.assign(960, static_cast<int16_t>(round));
    const int16_t* storage = block.data();
    ASSERT_EQ(q.try_push(block), BlockQueue::Push::Ok);
    EXPECT_TRUE(block.empty());
    EXPECT_GE(block.capacity(), 960u) << "round " << round;
    EXPECT_NE(block.data(), storage) << "the queued block's storage stays with the queue";
    ASSERT_TRUE(q.pop(taken));
    EXPECT_EQ(taken.at(959), round);
  }
}

#include "audio/fake_host.hpp"

TEST(CapturePipeline, OpensRunsAndFailsCleanly) {
  using velmora::test::dev;
  using velmora::test::FakeHost;
  struct Case {
    SampleFormat format;
    std::optional<std::string> build_error;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
      {SampleFormat::I16, std::nullopt, ""},
      {SampleFormat::U8, std::nullopt, "formato de amostra não suportado na captura: U8"},
      {SampleFormat::F32, "busy", "não foi possível abrir a captura: busy"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.build_error = c.build_error;
    // Two stereo callbacks of 20 ms at 16 kHz (an odd trailing sample is dropped).
    host.next_i16 = {std::vector<int16_t>(641, 1000), std::vector<int16_t>(640, 1000)};
    auto [tx, rx] = lane_channel();
    auto stats = std::make_shared<CaptureStats>();
    auto sink = make_capture_sink(LaneCapture{{}, std::move(tx), nullptr, stats, nullptr});
    auto p = open_capture_pipeline(host, dev("Mic", {2, 16000, c.format}), "call", std::move(sink), nullptr, nullptr);
    if (!c.error.empty()) {
      ASSERT_FALSE(p.has_value());
      EXPECT_EQ(p.error(), c.error);
      // The processing thread has ended and released the lane.
      EXPECT_EQ(rx.status(), velmora::runtime::RecvStatus::Closed);
      continue;
    }
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->format, "I16");
    EXPECT_EQ(p->rate, 16000u);
    EXPECT_EQ(p->channels, 2u);
    auto first = rx.recv_until(velmora::runtime::Clock::now() + std::chrono::seconds(10));
    auto second = rx.recv_until(velmora::runtime::Clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 320u);
    EXPECT_EQ((*second)[319], 1000);
    p->close();
    EXPECT_EQ(rx.status(), velmora::runtime::RecvStatus::Closed);
    EXPECT_EQ(stats->chunks_sent.load(), 2u);
  }
}
