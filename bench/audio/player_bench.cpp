// Mixing cost per second of audio: next_frames at 48 kHz, 480 frames per pull
// (the pipe writer's pace), with 2, 3 and 6 sources that always hold audio.
#include "audio/stream/playback.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace velmora::audio;

namespace {

void next_frames_mix(benchmark::State& st) {
  const int sources = static_cast<int>(st.range(0));
  std::vector<Source> src;
  for (int i = 0; i < sources; ++i) src.push_back({new_playback_queue(), new_output_gains(true, 0.8f, 0.6f)});
  std::vector<int16_t> second(16000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  auto tap = std::make_shared<EchoTap>();
  Player p(src, tap, 48000);
  std::vector<StereoFrame> out;
  out.reserve(480);
  for (auto _ : st) {
    st.PauseTiming();
    for (auto& s : src) append_samples(*s.queue, second);
    std::vector<int16_t> drain;
    tap->take_all(drain);
    st.ResumeTiming();
    for (int k = 0; k < 100; ++k) p.next_frames(480, out);  // one second
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["per_audio_s"] = benchmark::Counter(static_cast<double>(st.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(next_frames_mix)->Arg(2)->Arg(3)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
