// The work of a calibration's data callback (two meters, two level windows,
// the append) for one second of audio, at the usual device rates, with and
// without an open take. The "cpu_per_audio_s" counter is CPU seconds per
// second of audio (0.001 = 0.1 % of a core).
#include "soundcheck/calibration/calibration.hpp"
#include "base/common/json.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

using namespace velmora;
using namespace velmora::calibration;

namespace {

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void calibration_second(benchmark::State& st) {
  const auto rate = static_cast<std::uint32_t>(st.range(0));
  const bool take = st.range(1) != 0;
  // A voice-like signal: a tone whose loudness changes every 200 ms.
  const std::size_t buf = rate / 100;  // 10 ms buffers, as the device layer delivers them
  std::vector<std::int16_t> second(rate);
  for (std::size_t i = 0; i < second.size(); ++i) {
    double env = (i / (rate / 5)) % 2 ? 0.3 : 0.02;
    second[i] = static_cast<std::int16_t>(env * 32767 * std::sin(2 * M_PI * 220 * double(i) / rate));
  }
  double cpu = 0.0;
  std::int64_t seconds = 0;
  for (auto _ : st) {
    st.PauseTiming();
    CalibState state(false);
    state.rate = rate;
    state.take_meter = audio::new_mic_meter(rate);
    state.live_meter = audio::new_mic_meter(rate);
    state.take_meter.max_blocks = state.live_meter.max_blocks = 6250;
    state.take_mode = take;
    if (take) state.current_take = 0;
    state.samples.reserve(std::size_t(rate) * 70);
    st.ResumeTiming();
    const double c0 = cpu_now();
    double t = 0.0;
    for (int s = 0; s < 10; ++s) {  // ten seconds per round: the meters fill their history
      for (std::size_t i = 0; i < second.size(); i += buf) {
        on_calibration_samples(state, std::span<const std::int16_t>(second).subspan(i, buf), t);
        t += double(buf) / rate;
      }
    }
    cpu += cpu_now() - c0;
    seconds += 10;
  }
  st.counters["cpu_per_audio_s"] = cpu / double(seconds);
}
BENCHMARK(calibration_second)
    ->ArgNames({"rate", "take"})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Args({44100, 0})
    ->Args({16000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
