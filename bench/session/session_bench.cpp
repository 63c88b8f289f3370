// Costs of the lane session's two hot paths:
// - a captured chunk until the translation server has read its frame (loopback,
//   real WebSocket), reported as p50 and p99 in microseconds;
// - what one chunk costs the run time's worker when the chunks come apart, as
//   the capture sends them (the worker asleep in between): its CPU in
//   microseconds and its wake-ups, per chunk;
// - a received room frame until its samples sit in a playback queue, with six
//   tracks speaking at once, per frame and per second of audio.
#include "engine/session/session.hpp"
#include "engine/session/tracks.hpp"
#include "support/proc_usage.hpp"
#include "support/loopback/translation_server.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

static void BM_ChunkToServer(benchmark::State& state) {
  test::FakeTranslationServer srv;
  auto lane = std::make_shared<session::LaneConfig>();
  auto [etx, erx] = audio::event_channel();
  auto [ctx, crx] = audio::lane_channel();
  lane->name = "out";
  lane->server_url = srv.url();
  lane->hello = {{"type", "hello"}};
  lane->capture = std::move(crx);
  lane->player = audio::new_playback_queue();
  lane->events = etx;
  lane->stop = runtime::new_flag();
  auto task = session::spawn_session(lane);
  srv.wait_until([](const test::FakeTranslationServer& s) { return s.hellos().size() == 1; });
  std::this_thread::sleep_for(100ms);  // the session drains what was queued while it connected

  std::vector<double> lat_us;
  for (auto _ : state) {
    std::size_t before = srv.binary_times().size();
    audio::AudioChunk chunk(320, 100);
    auto t0 = std::chrono::steady_clock::now();
    ctx.try_send(chunk);
    while (srv.binary_times().size() <= before) std::this_thread::yield();
    auto t1 = srv.binary_times()[before];
    lat_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(lat_us.begin(), lat_us.end());
  if (!lat_us.empty()) {
    state.counters["p50_us"] = lat_us[lat_us.size() / 2];
    state.counters["p99_us"] = lat_us[std::min(lat_us.size() - 1, lat_us.size() * 99 / 100)];
  }
  lane->stop->set();
  task.wait_until(runtime::Clock::now() + 20s);
}
BENCHMARK(BM_ChunkToServer)->Iterations(2000)->UseRealTime();

// The run time's worker of this process ("vt-rt-0").
static std::filesystem::path worker_task() {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    if (bench::comm_of(e.path()) == "vt-rt-0") return e.path();
  return {};
}

static void BM_WorkerPerChunk(benchmark::State& state) {
  test::FakeTranslationServer srv;
  auto lane = std::make_shared<session::LaneConfig>();
  auto [etx, erx] = audio::event_channel();
  auto [ctx, crx] = audio::lane_channel();
  lane->name = "out";
  lane->server_url = srv.url();
  lane->hello = {{"type", "hello"}};
  lane->capture = std::move(crx);
  lane->player = audio::new_playback_queue();
  lane->events = etx;
  lane->stop = runtime::new_flag();
  auto task = session::spawn_session(lane);
  srv.wait_until([](const test::FakeTranslationServer& s) { return s.hellos().size() == 1; });
  std::this_thread::sleep_for(100ms);
  const auto worker = worker_task();
  if (worker.empty()) {
    state.SkipWithError("no run-time worker");
    return;
  }
  std::uint64_t ns = 0, wakes = 0;
  for (auto _ : state) {
    std::size_t before = srv.binary_times().size();
    audio::AudioChunk chunk(320, 100);
    const auto cpu0 = bench::task_cpu_ns(worker);
    const auto sw0 = bench::task_voluntary_switches(worker);
    ctx.try_send(chunk);
    while (srv.binary_times().size() <= before) std::this_thread::sleep_for(200us);
    // Let the worker finish the chunk and go back to sleep.
    std::this_thread::sleep_for(2ms);
    ns += bench::task_cpu_ns(worker) - cpu0;
    wakes += bench::task_voluntary_switches(worker) - sw0;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["worker_us"] = static_cast<double>(ns) / 1e3 / n;
  state.counters["worker_wakeups"] = static_cast<double>(wakes) / n;
  lane->stop->set();
  task.wait_until(runtime::Clock::now() + 20s);
}
BENCHMARK(BM_WorkerPerChunk)->Iterations(2000)->UseRealTime();

static void BM_RoomFrameToQueue(benchmark::State& state) {
  auto table = session::new_track_table();
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint16_t t = 1; t <= 6; ++t) {
    std::vector<std::uint8_t> f(4 + 640, 0);
    f[0] = 'V';
    f[1] = 'T';
    f[2] = static_cast<std::uint8_t>(t);
    frames.push_back(f);
    session::note_track_message(*table, {{"type", "audio_start"}, {"track", t}, {"seq", t}, {"lang", "pt"}});
  }
  std::vector<std::int16_t> scratch;
  std::size_t i = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    session::play_room_frame(*table, frames[i], scratch);
    i = (i + 1) % frames.size();
    if (++n % 3000 == 0) {
      // The players drain in the application; keep the queues bounded here.
      state.PauseTiming();
      for (auto& p : table->players) audio::clear_playback_queue(*p);
      state.ResumeTiming();
    }
  }
  // One frame is 20 ms of audio: frames per second of one track's audio = 50.
  state.SetItemsProcessed(state.iterations());
  state.counters["share_of_core_6_tracks"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / (50.0 * 6.0),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoomFrameToQueue);

BENCHMARK_MAIN();
