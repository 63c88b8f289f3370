#pragma once
// Starts the application's executable as a child with its own folders, and
// reads what it wrote: its output, its data folder and its log under the home
// folder it was given (the same places the application in the test program
// uses under its home).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/common/spawn.hpp"
#include "support/tempdir.hpp"

namespace velmora::test {

// The application's data folder and log file under a home folder given to it.
inline std::filesystem::path app_data_dir(const std::filesystem::path& home) {
  return home / "data" / "com.velmora.desktop";
}
inline std::filesystem::path app_log_path(const std::filesystem::path& home) {
  return app_data_dir(home) / "logs" / "velmora.log";
}
inline std::filesystem::path app_data_dir(const TempDir& home) { return app_data_dir(home.path()); }
inline std::filesystem::path app_log_path(const TempDir& home) { return app_log_path(home.path()); }

inline std::string executable_path() {
  const char* b = std::getenv("VELMORA_BINARY_DIR");
  return std::string(b ? b : ".") + "/src/velmora-translate";
}

class AppProcess {
 public:
  AppProcess(const std::filesystem::path& home, std::vector<std::string> args,
             std::map<std::string, std::string> extra_env = {}, const std::string& executable = executable_path()) {
    std::map<std::string, std::string> env = {{"HOME", home.string()},
                                              {"XDG_DATA_HOME", (home / "data").string()},
                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                              {"XDG_CACHE_HOME", (home / "cache").string()}};
    for (auto& [k, v] : extra_env) env[k] = v;
    SpawnOptions opts;
    for (auto& [k, v] : env) opts.env.emplace_back(k, v);
    std::vector<std::string> argv = {executable};
    argv.insert(argv.end(), args.begin(), args.end());
    // Its output and its errors, in the order it wrote them, into one file of the test's.
    output_ = home / ("output-" + std::to_string(counter()++) + ".txt");
    const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return;
    opts.out = opts.err = ChildStream::from(out);
    pid_ = spawn_child(argv, opts).value_or(-1);
    ::close(out);
  }
  ~AppProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait_child(pid_);
    }
  }
  pid_t pid() const { return pid_; }
  std::string output() const {
    std::ifstream in(output_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits for the exit (a safety limit against hangs); the exit status or nothing.
  std::optional<int> wait_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (status_) return status_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  void signal(int s) { ::kill(pid_, s); }

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  pid_t pid_ = -1;
  std::filesystem::path output_;
  std::optional<int> status_;
};

// Waits until `pred` holds (a safety limit against hangs, not a timing check).
template <class P>
bool eventually(P pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string run_capture(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// Whether the sound server has a device of the application's (a sink or source "velmora_...").
inline bool own_devices_present() {
  return run_capture("pactl list short sinks 2>/dev/null; pactl list short sources 2>/dev/null").find("velmora_") !=
         std::string::npos;
}

}  // namespace velmora::test
