#pragma once
// A second process that takes flock on a file and then stops (SIGSTOP), as a
// second instance stopped mid-save, a debugger or a stalled home folder would:
// it holds the lock until the test ends it. Fork only where the test program
// runs no other thread that the child could need.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace velmora::test {

class StoppedLockHolder {
 public:
  explicit StoppedLockHolder(const std::filesystem::path& path, int how = LOCK_EX) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, how) != 0) ::_exit(1);
      (void)!::write(ready[1], "l", 1);
      ::raise(SIGSTOP);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    locked_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // Stopped for sure before the test goes on.
    int st = 0;
    while (locked_ && ::waitpid(pid_, &st, WUNTRACED) == pid_ && !WIFSTOPPED(st)) {}
  }
  ~StoppedLockHolder() { end(); }
  StoppedLockHolder(const StoppedLockHolder&) = delete;
  StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;

  bool locked() const { return locked_; }
  // Ends the holder: the kernel lets go of its lock.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  bool locked_ = false;
};

}  // namespace velmora::test
