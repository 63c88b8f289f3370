// Cost of the microphone's processing thread per second of 48 kHz audio, with
// echo cancellation and denoising on and off. The counter "cpu_per_audio"
// is the share of one core the lane needs (0.01 = 1 %).
#include "audio/stream/capture.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

using namespace velmora::audio;

namespace {

void BM_MicProcessing(benchmark::State& state) {
  const bool echo = state.range(0) != 0;
  const bool denoise = state.range(1) != 0;
  const uint32_t rate = static_cast<uint32_t>(state.range(2));
  auto [tx, rx] = lane_channel(1'000'000);
  auto flags = std::make_shared<CaptureFlags>();
  flags->echo_cancel = echo;
  flags->noise_suppression = denoise;
  flags->agc = true;
  auto tap = std::make_shared<EchoTap>();
  CaptureDsp dsp(make_capture_sink(LaneCapture{{}, tx, flags, std::make_shared<CaptureStats>(), nullptr}), rate, flags,
                 tap, "mic", nullptr, nullptr);
  // One second of a voice-like signal with an echo of the reference in it.
  std::mt19937 rng(1);
  std::normal_distribution<double> nd(0, 2000);
  const size_t block = rate / 100;
  std::vector<std::vector<int16_t>> mic(100), ref(100);
  for (int b = 0; b < 100; ++b) {
    ref[b].resize(160);
    for (auto& s : ref[b]) s = int16_t(nd(rng));
    mic[b].resize(block);
    for (size_t i = 0; i < block; ++i)
      mic[b][i] =
          int16_t(0.3 * ref[b][i * 160 / block] + 3000 * std::sin(2 * M_PI * 180 * double(b * block + i) / rate));
  }
  std::vector<int16_t> work;
  for (auto _ : state) {
    for (int b = 0; b < 100; ++b) {
      tap->push(ref[b]);
      work = mic[b];
      dsp.process_block(work);
    }
    while (rx.try_recv()) {}
  }
  // One iteration is one second of audio.
  state.counters["cpu_per_audio"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_MicProcessing)
    ->ArgNames({"echo", "denoise", "rate"})
    ->Args({0, 0, 48000})
    ->Args({1, 0, 48000})
    ->Args({0, 1, 48000})
    ->Args({1, 1, 48000})
    ->Args({1, 0, 16000})
    ->Unit(benchmark::kMillisecond);

// The call lane through a device: metering, resampling and chunking only.
static void BM_CallProcessing(benchmark::State& state) {
  auto [tx, rx] = lane_channel(1'000'000);
  CaptureDsp dsp(make_capture_sink(LaneCapture{{}, tx, nullptr, std::make_shared<CaptureStats>(), nullptr}), 48000,
                 nullptr, nullptr, "call", nullptr, nullptr);
  std::vector<int16_t> block(480);
  for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(3000 * std::sin(2 * M_PI * 300 * double(i) / 48000));
  std::vector<int16_t> work;
  for (auto _ : state) {
    for (int b = 0; b < 100; ++b) {
      work = block;
      dsp.process_block(work);
    }
    while (rx.try_recv()) {}
  }
  state.counters["cpu_per_audio"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CallProcessing)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
