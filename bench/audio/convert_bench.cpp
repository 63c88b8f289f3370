// Cost of the sample conversions per second of audio: each iteration converts
// one second; the "per_audio_s" counter is the seconds of CPU per second of audio.
#include "audio/processing/convert.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace velmora::audio;

namespace {

// The amplitude of 10000 keeps the cast within int16_t; one period is about 628 samples (2π /
// 0.01).
std::vector<int16_t> signal(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(10000 * std::sin(i * 0.01));
  return v;
}

void resample(benchmark::State& st) {
  const uint32_t in = static_cast<uint32_t>(st.range(0)), out = static_cast<uint32_t>(st.range(1));
  // The division is exact for the rates below: 44100 gives 441 samples, and 100 such blocks make
  // the full second.
  const auto input = signal(in / 100);  // 10 ms blocks, as the streams deliver them
  Resampler r(in, out);
  std::vector<int16_t> dst;
  // Room for one second of output; clear() keeps the capacity, so up to that size no iteration
  // pays for an allocation.
  dst.reserve(out);
  for (auto _ : st) {
    dst.clear();
    for (int b = 0; b < 100; ++b) r.process(input, dst);
    benchmark::DoNotOptimize(dst.data());
  }
  // The inverted rate is CPU time over iterations: 1000 iterations in 2 s give 0.002.
  st.counters["per_audio_s"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Each pair is the input rate, then the output rate.
BENCHMARK(resample)->Args({48000, 16000})->Args({44100, 16000})->Args({16000, 48000})->Args({16000, 44100});

void downmix_f32(benchmark::State& st) {
  // One second of 48 kHz stereo: 96000 values that mix down to the 48000 reserved for `out`.
  std::vector<float> in(48000 * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(i * 0.01f) * 0.5f;
  std::vector<int16_t> out;
  out.reserve(48000);
  for (auto _ : st) {
    out.clear();
    downmix_f32_to_i16(in, 2, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["per_audio_s"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(downmix_f32);

void downmix_i16_stereo(benchmark::State& st) {
  // The sine runs on through the interleaved samples, so left and right differ slightly.
  auto in = signal(48000 * 2);
  std::vector<int16_t> out;
  out.reserve(48000);
  for (auto _ : st) {
    out.clear();
    downmix_i16(in, 2, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["per_audio_s"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(downmix_i16_stereo);

}  // namespace

BENCHMARK_MAIN();
