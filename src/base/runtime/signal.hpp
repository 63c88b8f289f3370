#pragma once
// The wake-up primitive under every waiting point of the run time. A Signal sits
// next to the data it announces and shares its mutex: a waiter reads the version
// while it checks the data, and registers with that version, so a change that
// lands between the check and the registration wakes it at once instead of being
// lost. Threads wait on the condition variable; coroutines register a Waiter.
// No Asio here: this header is included by audio code.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::runtime {

using Clock = std::chrono::steady_clock;

// One suspended waiter; it may be registered with several signals at once (a
// race) and fires only once: true when a signal woke it, false on its deadline.
class Waiter {
 public:
  explicit Waiter(std::move_only_function<void(bool)> fn) : fn_(std::move(fn)) {}
  void fire(bool notified) {
    std::move_only_function<void(bool)> fn;
    {
      std::lock_guard lock(mu_);
      if (fired_) return;
      fired_ = true;
      fn = std::move(fn_);
    }
    if (fn) fn(notified);
  }
  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  mutable std::mutex mu_;
  bool fired_ = false;
  std::move_only_function<void(bool)> fn_;
};

class Signal {
 public:
  // The data guarded together with this signal uses this mutex.
  std::mutex& mutex() { return mu_; }
  // Read under mutex().
  std::uint64_t version() const { return version_; }

  // Wakes every waiter. Call with mutex() held by `lock`; it is released while
  // waiters are fired so their callbacks may take other locks.
  void notify_locked(std::unique_lock<std::mutex>& lock) {
    ++version_;
    std::vector<std::shared_ptr<Waiter>> ws;
    ws.swap(waiters_);
    cv_.notify_all();
    lock.unlock();
    for (auto& w : ws) w->fire(true);
    lock.lock();
  }
  void notify() {
    std::unique_lock lock(mu_);
    notify_locked(lock);
  }

  // Registers a waiter that saw `seen`; fires it at once when the version moved.
  void add(const std::shared_ptr<Waiter>& w, std::uint64_t seen) {
    std::unique_lock lock(mu_);
    if (version_ != seen) {
      lock.unlock();
      w->fire(true);
      return;
    }
    // Drop waiters that ended by their deadline, so a long-lived signal raced
    // against timers does not grow without bound.
    if (waiters_.size() >= 16) std::erase_if(waiters_, [](const auto& x) { return x->fired(); });
    waiters_.push_back(w);
  }

  // Blocking wait for threads, with the lock held on entry and exit.
  void wait(std::unique_lock<std::mutex>& lock) { cv_.wait(lock); }
  // False when the deadline passed.
  bool wait_until(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    return cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::mutex mu_;
  std::uint64_t version_ = 0;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::condition_variable cv_;
};

// Something a coroutine can wait for: "is it ready" checked under the signal's
// mutex, plus that signal. Flags, receivers and task handles all provide it.
struct WaitPoint {
  Signal* signal;
  std::function<bool()> ready_locked;  // called with signal->mutex() held
};

}  // namespace velmora::runtime
