#pragma once
// A second process of the test program, for what two instances of the
// application do to the same files: the body runs in a forked child once the
// parent says go (so both sides start together), and its return value is the
// child's exit status. Fork only where the test program runs no other thread.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace velmora::test {

class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int()>& body) {
    if (::pipe(go_) != 0 || ::pipe(ready_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(go_[1]);
      ::close(ready_[0]);
      char c = 0;
      (void)!::write(ready_[1], "r", 1);
      if (::read(go_[0], &c, 1) != 1) ::_exit(99);
      ::_exit(body());
    }
    ::close(go_[0]);
    ::close(ready_[1]);
    char c = 0;
    (void)!::read(ready_[0], &c, 1);
    ::close(ready_[0]);
  }
  ~ForkedChild() {
    if (pid_ > 0) (void)wait();
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  // Lets the body run.
  void go() {
    if (go_[1] >= 0) {
      (void)!::write(go_[1], "g", 1);
      ::close(go_[1]);
      go_[1] = -1;
    }
  }

  // The body's return value; -1 when the child did not end normally.
  int wait() {
    go();
    if (pid_ <= 0) return status_;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = 0;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  int go_[2] = {-1, -1};
  int ready_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace velmora::test
