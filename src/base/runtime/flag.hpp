#pragma once
// A watched boolean that only ever turns true: the stop signal of a run, the
// abort request of a task. Any number of holders may read it or wait for it.
#include "base/runtime/signal.hpp"

#include <atomic>
#include <memory>

namespace velmora::runtime {

class Flag {
 public:
  // Turns the flag true and wakes every waiter; later calls change nothing.
  void set() {
    std::unique_lock lock(sig_.mutex());
    if (value_.load(std::memory_order_relaxed)) return;
    value_.store(true, std::memory_order_release);
    sig_.notify_locked(lock);
  }
  bool is_set() const { return value_.load(std::memory_order_acquire); }

  // Blocks the calling thread until the flag is true or the deadline passes;
  // answers the flag.
  bool wait_until(Clock::time_point deadline) {
    std::unique_lock lock(sig_.mutex());
    while (!is_set()) {
      if (!sig_.wait_until(lock, deadline)) break;
    }
    return is_set();
  }
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> d) {
    return wait_until(Clock::now() + d);
  }
  void wait() {
    std::unique_lock lock(sig_.mutex());
    while (!is_set()) sig_.wait(lock);
  }

  WaitPoint wait_point() {
    return {&sig_, [this] { return is_set(); }};
  }

 private:
  Signal sig_;
  std::atomic<bool> value_{false};
};

using FlagPtr = std::shared_ptr<Flag>;
inline FlagPtr new_flag() { return std::make_shared<Flag>(); }

}  // namespace velmora::runtime
