#pragma once
// A compositing manager (xcompmgr) on the test display while the object lives:
// with it, windows are laid over the screen at their opacity. Display tests
// never overlap (they share one resource lock), so no other test sees it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace velmora::test {

class CompositingManager {
 public:
  CompositingManager() {
    char* argv[] = {const_cast<char*>("xcompmgr"), nullptr};
    if (posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~CompositingManager() { stop(); }
  CompositingManager(const CompositingManager&) = delete;
  CompositingManager& operator=(const CompositingManager&) = delete;
  bool running() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace velmora::test
