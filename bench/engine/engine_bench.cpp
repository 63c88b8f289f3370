// Cost of the engine's own start and stop paths, with an audio thread that
// reports at once: start until "running" is stored, stop until "idle" is out.
#include "engine/internal.hpp"
#include "storage/settings/store.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <thread>

using namespace velmora;
using namespace velmora::engine;

namespace {

// Members are built in this order: the directory must exist before XDG_DATA_HOME can point at it,
// and the variable must be set before the constructor body stores settings.
struct Bench {
  velmora::test::TempDir dir;
  velmora::test::ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  velmora::test::RecordingApp app;
  SlotRef slot;

  Bench() {
    spdlog::set_level(spdlog::level::warn);
    EngineLinks links;
    // Stands in for the audio thread: it sends a default report at once, so no device opening is
    // timed, then blocks until recv_blocking() yields false, staying alive while the engine runs.
    links.audio_thread = [](audio::AudioThreadConfig, audio::StopReceiver stop, audio::StartReportSender report) {
      report.send({});
      while (stop.recv_blocking()) {}
    };
    set_engine_links(links);
    register_engine(app);
    Settings s = default_settings();
    s.serverUrl = "ws://127.0.0.1:9/ws";
    (void)store_settings(s);
    slot = engine_slot(app);
  }
  std::string status() {
    std::lock_guard lock(slot->status_mu);
    return status_code_name(slot->status);
  }
  // Spins until no late stop is pending and the status reads "idle"; both must hold, and there is
  // no time limit.
  void wait_idle() {
    while (slot->late_stops.load() > 0 || status() != "idle") std::this_thread::yield();
  }
};

void BM_StartUntilRunning(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    auto r = start_engine(b.app);
    if (!r) state.SkipWithError(r.error().c_str());
    // Stopping and settling stay off the clock, and each start begins from an idle engine.
    state.PauseTiming();
    stop_engine(b.app);
    b.wait_idle();
    b.app.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartUntilRunning)->Unit(benchmark::kMicrosecond);

void BM_StopUntilIdle(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    state.PauseTiming();
    (void)start_engine(b.app);
    b.app.clear();
    state.ResumeTiming();
    // The wait is timed too, so the figure includes late stops, not just the call's return.
    stop_engine(b.app);
    b.wait_idle();
  }
}
BENCHMARK(BM_StopUntilIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
