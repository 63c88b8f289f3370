#pragma once
// A real window manager (Openbox) on the test display for the programs that
// check what only a window manager does: frames around windows, and focus
// given or not given to windows as they are shown. Started by one test and
// stopped by its process id when the test ends; display tests never overlap
// (they share one resource lock), so no other test sees it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/services.hpp"
#include "support/tempdir.hpp"

extern char** environ;

namespace velmora::test {

class WindowManager {
 public:
  WindowManager() {
    const auto ready = dir_.path() / "ready";
    std::vector<std::string> args = {"openbox", "--sm-disable", "--startup", "touch " + ready.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its own folders: the user's configuration and caches stay out of it.
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.starts_with("HOME=") || kv.starts_with("XDG_CONFIG_HOME=") || kv.starts_with("XDG_CACHE_HOME=") ||
          kv.starts_with("XDG_DATA_HOME="))
        continue;
      env_s.push_back(std::move(kv));
    }
    for (const char* k : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      env_s.push_back(std::string(k) + "=" + dir_.path().string());
    std::vector<char*> envp;
    for (auto& kv : env_s) envp.push_back(kv.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openbox", &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Openbox runs its start-up command once it manages the screen (a limit
    // against a broken start, not a timing check).
    for (int i = 0; pid_ > 0 && i < 6000 && !std::filesystem::exists(ready); ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    running_ = pid_ > 0 && std::filesystem::exists(ready);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  bool running() const { return running_; }
  pid_t pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace velmora::test

// A window manager for this test, or a failure under scripts/test (whose
// set-up installs it) and a skip when run by hand without one.
#define VELMORA_REQUIRE_WINDOW_MANAGER(wm)                                         \
  do {                                                                             \
    if (!(wm).running()) {                                                         \
      if (::velmora::test::services_expected()) FAIL() << "openbox did not start"; \
      GTEST_SKIP() << "no window manager (openbox) on this machine";               \
    }                                                                              \
  } while (0)
