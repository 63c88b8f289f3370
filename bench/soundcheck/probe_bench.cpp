// The input probe's round trip on the sound server's default source. The plain
// probe looks the input up, opens it, listens 600 ms and closes it; the live
// meters' probe (the `probe_input` command) keeps the input open between asks.
// "overhead_ms" is the time beyond the 600 ms of listening. Run it under
// scripts/with-services.
#include "audio/devices/host.hpp"
#include "audio/devices/devices.hpp"
#include "audio/devices/probe.hpp"
#include "soundcheck/audio_tests/device_checks.hpp"
#include "base/common/json.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

using namespace velmora;

namespace {

void probe_round_trip(benchmark::State& st) {
  if (!std::getenv("PULSE_SERVER")) {
    st.SkipWithError("PULSE_SERVER is not set (run under scripts/with-services)");
    return;
  }
  auto host = audio::audio_host();
  double total = 0.0;
  int n = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = audio_tests::probe_input(*host, "");
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++n;
    if (!r) {
      st.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(*r);
  }
  st.counters["overhead_ms"] = total / n - 600.0;
}
BENCHMARK(probe_round_trip)->Unit(benchmark::kMillisecond)->Iterations(10);

// The command's probe as a meter asks it, one ask after another: the first
// opens the input ("first_ms"), the later ones find it open ("overhead_ms").
void probe_live_round_trip(benchmark::State& st) {
  if (!std::getenv("PULSE_SERVER")) {
    st.SkipWithError("PULSE_SERVER is not set (run under scripts/with-services)");
    return;
  }
  audio_tests::close_live_probe();
  double first = -1.0, later = 0.0;
  int n = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = audio_tests::probe_input_live("");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      st.SkipWithError(r.error().c_str());
      return;
    }
    if (first < 0) first = ms;
    else {
      later += ms;
      ++n;
    }
    benchmark::DoNotOptimize(*r);
  }
  audio_tests::close_live_probe();
  st.counters["first_ms"] = first;
  if (n > 0) st.counters["overhead_ms"] = later / n - 600.0;
}
BENCHMARK(probe_live_round_trip)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same split in two: finding the default input, and the stream's own
// open, 600 ms and close on a device found once.
void probe_lookup_only(benchmark::State& st) {
  if (!std::getenv("PULSE_SERVER")) {
    st.SkipWithError("PULSE_SERVER is not set (run under scripts/with-services)");
    return;
  }
  auto host = audio::audio_host();
  for (auto _ : st) {
    auto c = audio::pick_device(*host, true);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(probe_lookup_only)->Unit(benchmark::kMillisecond)->Iterations(10);

void probe_stream_only(benchmark::State& st) {
  if (!std::getenv("PULSE_SERVER")) {
    st.SkipWithError("PULSE_SERVER is not set (run under scripts/with-services)");
    return;
  }
  auto host = audio::audio_host();
  auto c = audio::pick_device(*host, true);
  if (!c) {
    st.SkipWithError(c.error().c_str());
    return;
  }
  double total = 0.0;
  int n = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = audio::probe_input_device(*host, c->device, std::chrono::milliseconds(600));
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++n;
    benchmark::DoNotOptimize(r);
  }
  st.counters["overhead_ms"] = total / n - 600.0;
}
BENCHMARK(probe_stream_only)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
