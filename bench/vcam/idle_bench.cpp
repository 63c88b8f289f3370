// The camera producer at rest, beside a thread that only keeps the same
// schedule. Three threads run side by side for the same window:
//   no device    the real producer loop on the real /dev (no loopback device
//                here): two iterations a second, a probe every 3 s;
//   camera off   the producer with its output open (/dev/null stands in for
//                the loopback device) and the camera off: the placeholder
//                written twice a second;
//   anchor       a thread that wakes on the same fixed two-a-second schedule
//                and does nothing: what a wake-up alone costs on this machine.
// For each: its CPU over the window as a share of one core (schedstat, as the
// process measurements read it) and per wake-up. Then the cost of one
// iteration with warm caches (thread CPU clock over back-to-back iterations),
// for both producer cases. Figures: bench/shell/FIGURES.md (idle).
//
//   build/bench/vcam/vcam_idle_bench [seconds]
#include "camera/vcam/producer.hpp"
#include "support/proc_usage.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::vcam;
using namespace std::chrono_literals;

namespace {

std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Case {
  const char* name;
  std::shared_ptr<VcamShared> shared;
  ProducerEnv env;
};

std::shared_ptr<VcamShared> camera_off_record(AppHandleCell& cell) {
  VcamStatus s;
  s.supported = true;
  s.installed = true;
  s.state = VcamState::Off;
  return std::make_shared<VcamShared>(s, cell);
}

// The real device probe: on a machine without a loopback device it finds none.
Case no_device(AppHandleCell& cell) {
  return {"no device", std::make_shared<VcamShared>(detect_vcam_support(Prefs{}), cell), system_producer_env()};
}

// An output that takes every picture: /dev/null opened write-only.
Case camera_off(AppHandleCell& cell) {
  ProducerEnv env = system_producer_env();
  env.probe = [] { return BackendProbe{true, true, false, Backend::V4l2}; };
  env.find_device = [] { return std::filesystem::path("/dev/null"); };
  env.open_output = [](const std::filesystem::path& p) -> std::expected<int, std::string> {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("cannot open ") + p.string());
    return fd;
  };
  return {"camera off", camera_off_record(cell), env};
}

// Thread CPU of back-to-back iterations, after a few to open the output and warm up.
double warm_step_us(Case c, int count) {
  Producer producer(c.shared, c.env);
  for (int i = 0; i < 3; ++i) producer.step();
  const std::uint64_t t0 = thread_cpu_ns();
  for (int i = 0; i < count; ++i) producer.step();
  return static_cast<double>(thread_cpu_ns() - t0) / count / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
  AppHandleCell cell;  // no views: nothing is emitted
  std::vector<Case> cases{no_device(cell), camera_off(cell)};

  std::atomic<bool> stop{false};
  std::vector<std::atomic<pid_t>> tids(cases.size() + 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] {
      tids[i] = static_cast<pid_t>(syscall(SYS_gettid));
      Producer producer(cases[i].shared, cases[i].env);
      run_producer_loop(producer, stop);
    });
  threads.emplace_back([&] {
    tids[cases.size()] = static_cast<pid_t>(syscall(SYS_gettid));
    auto deadline = std::chrono::steady_clock::now();
    while (!stop.load()) {
      deadline += 500ms;
      std::this_thread::sleep_until(deadline);
    }
  });
  // The first iterations probe and open the output: the window starts after them.
  std::this_thread::sleep_for(2s);
  auto sample = [&](std::size_t i) {
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(tids[i].load());
    return velmora::bench::Sample{"", velmora::bench::task_cpu_ns(task), 0,
                                  velmora::bench::task_voluntary_switches(task)};
  };
  std::printf("The camera producer at rest, beside the anchor thread (load average before: %s)\n",
              load_average().c_str());
  std::vector<velmora::bench::Sample> before;
  for (std::size_t i = 0; i < tids.size(); ++i) before.push_back(sample(i));
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("| %-12s | %13s | %10s | %14s |\n", "thread", "share of core", "wake-ups/s", "per wake-up");
  std::printf("|--------------|---------------|------------|----------------|\n");
  for (std::size_t i = 0; i < tids.size(); ++i) {
    const auto after = sample(i);
    const double ns = static_cast<double>(after.ns - before[i].ns);
    const double wakes = static_cast<double>(after.voluntary - before[i].voluntary);
    std::printf("| %-12s | %11.3f %% | %10.2f | %11.1f us |\n", i < cases.size() ? cases[i].name : "anchor",
                ns / window / 1e7, wakes / window, wakes > 0 ? ns / wakes / 1000.0 : 0.0);
  }
  stop = true;
  for (auto& t : threads) t.join();
  std::printf("(window %.1f s; load average after: %s)\n", window, load_average().c_str());

  // Warm: what one iteration itself costs, without the wake-up around it.
  AppHandleCell warm_cell;
  std::printf("one iteration, warm: no device %.1f us, camera off %.1f us\n", warm_step_us(no_device(warm_cell), 200),
              warm_step_us(camera_off(warm_cell), 200));
  return 0;
}
