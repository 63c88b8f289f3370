#pragma once
// Handles of asynchronous tasks, usable from threads and from other tasks
// without Asio in the includer. A task ends by itself; abort() asks it to end
// (the body sees its abort flag at its next wait on run-time primitives that it
// races with that flag) and releases everyone waiting for it at once.
#include "base/runtime/flag.hpp"
#include "base/runtime/signal.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velmora::runtime {

struct TaskState {
  Signal sig;
  bool done = false;                   // under sig.mutex()
  bool aborted = false;                // under sig.mutex()
  std::optional<std::string> failure;  // the body threw: its text
  Flag abort;

  void finish(std::optional<std::string> fail) {
    std::unique_lock lock(sig.mutex());
    done = true;
    failure = std::move(fail);
    sig.notify_locked(lock);
  }
};

class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<TaskState> s) : s_(std::move(s)) {}

  explicit operator bool() const { return s_ != nullptr; }

  // Asks the task to end; waiters are released at once with "aborted".
  void abort() {
    if (!s_) return;
    s_->abort.set();
    std::unique_lock lock(s_->sig.mutex());
    s_->aborted = true;
    s_->sig.notify_locked(lock);
  }
  // The body has returned.
  bool is_finished() const {
    if (!s_) return true;
    std::lock_guard lock(s_->sig.mutex());
    return s_->done;
  }
  // Finished or aborted: nobody needs to wait any longer.
  bool is_settled() const {
    if (!s_) return true;
    std::lock_guard lock(s_->sig.mutex());
    return s_->done || s_->aborted;
  }
  // The text of an exception that ended the body, or of the abort.
  std::optional<std::string> failure() const {
    if (!s_) return std::nullopt;
    std::lock_guard lock(s_->sig.mutex());
    if (s_->failure) return s_->failure;
    if (s_->aborted && !s_->done) return std::string("task was cancelled");
    return std::nullopt;
  }

  // Blocks a thread until the task settles or the deadline passes; true when settled.
  bool wait_until(Clock::time_point deadline) {
    if (!s_) return true;
    std::unique_lock lock(s_->sig.mutex());
    while (!(s_->done || s_->aborted)) {
      if (!s_->sig.wait_until(lock, deadline)) break;
    }
    return s_->done || s_->aborted;
  }
  void wait() {
    if (!s_) return;
    std::unique_lock lock(s_->sig.mutex());
    while (!(s_->done || s_->aborted)) s_->sig.wait(lock);
  }

  WaitPoint wait_point() {
    auto* s = s_.get();
    return {&s->sig, [s] { return s->done || s->aborted; }};
  }
  // The abort request, for bodies that race their waits with it.
  Flag& abort_flag() { return s_->abort; }
  const std::shared_ptr<TaskState>& state() const { return s_; }

 private:
  std::shared_ptr<TaskState> s_;
};

}  // namespace velmora::runtime
