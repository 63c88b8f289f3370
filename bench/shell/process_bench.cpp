// The application as a process: time from start to "setup: done", and the
// memory (PSS) of the application with its five windows and their web
// processes once the pages have loaded. Run under scripts/with-services.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_usage.hpp"
#include "support/tempdir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using velmora::bench::read_text;

struct Running {
  pid_t pid = -1;
  fs::path log;
};

Running start(const fs::path& home) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  Running r;
  r.log = home / "data" / "com.velmora.desktop" / "logs" / "velmora.log";
  std::string exe = VELMORA_EXE;
  char* argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn(&r.pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

void stop(Running& r) {
  kill(r.pid, SIGTERM);
  int st = 0;
  waitpid(r.pid, &st, 0);
}

bool wait_for(const fs::path& log, const std::string& text, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read_text(log).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// PSS of a process and all its descendants, in kB.
long pss_tree(pid_t root) {
  std::vector<pid_t> todo = {root}, all;
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    all.push_back(p);
    for (auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task",
                                             fs::directory_options::skip_permission_denied)) {
      std::istringstream kids(read_text(task.path() / "children"));
      pid_t c;
      while (kids >> c) todo.push_back(c);
    }
  }
  long total = 0;
  for (pid_t p : all) {
    std::istringstream in(read_text("/proc/" + std::to_string(p) + "/smaps_rollup"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Pss:", 0) == 0) total += std::stol(line.substr(4));
    }
  }
  return total;
}

void BM_StartToSetupDone(benchmark::State& state) {
  for (auto _ : state) {
    velmora::test::TempDir home;
    auto t0 = std::chrono::steady_clock::now();
    Running r = start(home.path());
    bool ok = wait_for(r.log, "setup: done", std::chrono::seconds(60));
    auto t1 = std::chrono::steady_clock::now();
    stop(r);
    if (!ok) {
      state.SkipWithError("no setup: done");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_StartToSetupDone)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_MemoryOfTheFiveWindows(benchmark::State& state) {
  for (auto _ : state) {
    velmora::test::TempDir home;
    Running r = start(home.path());
    if (!wait_for(r.log, "setup: done", std::chrono::seconds(60))) {
      stop(r);
      state.SkipWithError("no setup: done");
      return;
    }
    // Give the five pages time to load in their web process.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    state.counters["pss_MiB"] = static_cast<double>(pss_tree(r.pid)) / 1024.0;
    stop(r);
  }
}
BENCHMARK(BM_MemoryOfTheFiveWindows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
