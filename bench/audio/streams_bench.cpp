// What one device stream costs through the sound server's ALSA plugin, the
// way the application opens it: a recording of the room's monitor while
// another program plays into the room (the plugin then hands over audio in
// several packets per period), and a playback into the room. For each: the
// process's CPU, the stream thread's wake-ups and the periods moved, per
// second, and the process's context switches (the plugin's own thread
// included), in all and by thread. Also the microphone's capture pipeline
// (device thread, processing thread).
//
// Run under scripts/with-services:
//   scripts/with-services build/bench/audio/audio_streams_bench [--seconds N]
#include "audio/devices/host.hpp"
#include "audio/stream/capture.hpp"
#include "audio/devices/devices.hpp"
#include "audio/stream/routing.hpp"
#include "support/proc_usage.hpp"
#include "support/sound/sound_probe.hpp"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace velmora::audio;
using namespace std::chrono_literals;

namespace {

// CPU (exact, from schedstat) and context switches of each living thread, by name.
struct ThreadUse {
  double cpu_s = 0;
  unsigned long long switches = 0;
};
std::map<std::string, ThreadUse> thread_use() {
  std::map<std::string, ThreadUse> out;
  for (const auto& [tid, t] : velmora::bench::thread_samples(getpid())) {
    auto& u = out[t.name];
    u.cpu_s += static_cast<double>(t.ns) / 1e9;
    u.switches += t.switches;
  }
  return out;
}

struct Figures {
  double cpu_pct = 0, wakeups = 0, periods = 0, switches = 0;
  std::map<std::string, std::pair<double, double>> threads;  // name: (percent, switches/s)
};

// Measures `seconds` after a second of settling; `wakes` and `moved` read the counters.
Figures measure(double seconds, const std::function<uint64_t()>& wakes, const std::function<uint64_t()>& moved) {
  std::this_thread::sleep_for(1s);
  const auto t0 = std::chrono::steady_clock::now();
  auto u0 = thread_use();
  const uint64_t w0 = wakes(), p0 = moved();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto u1 = thread_use();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Figures f{0, static_cast<double>(wakes() - w0) / wall, static_cast<double>(moved() - p0) / wall, 0, {}};
  for (auto& [name, u] : u1) {
    const ThreadUse before = u0.count(name) ? u0[name] : ThreadUse{};
    const double pct = (u.cpu_s - before.cpu_s) / wall * 100.0;
    const double sw = static_cast<double>(u.switches - before.switches) / wall;
    f.cpu_pct += pct;
    f.switches += sw;
    if (name != "audio_streams_b") f.threads[name] = {pct, sw};
  }
  return f;
}

void print(const char* label, const Figures& f) {
  std::printf("%-24s cpu %5.2f %%  stream wake-ups %6.1f/s  periods %5.1f/s  switches %6.1f/s\n", label, f.cpu_pct,
              f.wakeups, f.periods, f.switches);
  for (const auto& [name, t] : f.threads)
    std::printf("    %-20s %5.2f %%  %6.1f switches/s\n", name.c_str(), t.first, t.second);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr, "run under scripts/with-services (a private sound server is needed)\n");
    return 2;
  }
  velmora::test::ProbeRoom room("streams_bench_room");
  if (room.module.empty()) {
    std::fprintf(stderr, "no null sink on the sound server\n");
    return 1;
  }
  // Another program playing into the room, as a call application does.
  auto other =
      spawn_piped({"pacat", "--playback", "--raw", "--device=" + room.sink, "--latency-msec=40", "/dev/zero"}, true);
  if (!other) {
    std::fprintf(stderr, "pacat: %s\n", other.error().c_str());
    return 1;
  }
  auto host = audio_host();
  std::printf("one stream through the sound server, %.0f s each (20 ms periods)\n", seconds);

  const Figures base = measure(
      seconds, [] { return 0; }, [] { return 0; });
  print("nothing open", base);

  for (bool input : {true, false}) {
    auto dev = input ? host->default_input_device() : host->default_output_device();
    auto cfg = input ? dev->default_input_config() : dev->default_output_config();
    if (!cfg) {
      std::fprintf(stderr, "no configuration: %s\n", cfg.error().c_str());
      return 1;
    }
    std::atomic<uint64_t> periods{0};
    auto s = input ? host->build_input_stream(
                         dev, *cfg, [&periods](InputBuffer) { periods.fetch_add(1); }, nullptr)
                   : host->build_output_stream(
                         dev, *cfg,
                         [&periods](OutputBuffer b) {
                           periods.fetch_add(1);
                           std::visit([](auto span) { std::fill(span.begin(), span.end(), 0); }, b);
                         },
                         nullptr);
    if (!s || !(*s)->play()) {
      std::fprintf(stderr, "the stream did not open\n");
      return 1;
    }
    print(input ? "recording the room" : "playing into the room",
          measure(
              seconds, [&] { return (*s)->wakeups(); }, [&] { return periods.load(); }));
  }

  // The microphone's whole capture: device thread, processing (no echo stage,
  // no flags: levels and chunking only) and a lane nobody drains past its bound.
  {
    auto [tx, rx] = lane_channel();
    LaneCapture lane{{}, tx, nullptr, std::make_shared<CaptureStats>(), nullptr};
    auto p =
        open_capture_pipeline(*host, host->default_input_device(), "mic", make_capture_sink(lane), nullptr, nullptr);
    if (!p) {
      std::fprintf(stderr, "capture pipeline: %s\n", p.error().c_str());
      return 1;
    }
    auto stats = lane.stats;
    auto drain = std::thread([&rx] {
      while (auto c = rx.recv_blocking()) {}
    });
    print("capture pipeline (mic)",
          measure(
              seconds, [&] { return p->stream->wakeups(); }, [&] { return stats->chunks_sent.load(); }));
    p->close();
    lane = LaneCapture{};
    tx.reset();
    drain.join();
  }
  kill_and_reap(other->pid);
  ::close(other->fd);
  return 0;
}
