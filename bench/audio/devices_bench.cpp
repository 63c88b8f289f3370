// build_device_list end to end: the ALSA host through the sound server's
// plugin plus the pactl check for the virtual microphone. Run it under
// scripts/with-services.
#include "audio/devices/devices.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

using namespace velmora::audio;

namespace {

void build_list(benchmark::State& st) {
  if (!std::getenv("PULSE_SERVER")) {
    st.SkipWithError("PULSE_SERVER is not set (run under scripts/with-services)");
    return;
  }
  for (auto _ : st) {
    auto l = build_device_list();
    benchmark::DoNotOptimize(l.inputs.data());
  }
}
BENCHMARK(build_list)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
