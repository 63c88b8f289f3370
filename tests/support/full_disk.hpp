#pragma once
// A disk that is full for the files this process writes, without root tricks:
// the soft RLIMIT_FSIZE is lowered, so a write past `bytes` fails with EFBIG
// (SIGXFSZ, which would end the process, is ignored meanwhile). Both are put
// back when the object goes. Pipes and sockets are not held to the limit.
#include <csignal>
#include <sys/resource.h>

namespace velmora::test {

class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace velmora::test
