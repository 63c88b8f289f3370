#pragma once
// Named threads. Every thread of the application starts here, carries the name
// the rest of the system knows it by (15 bytes at most on Linux), gets a 2 MiB
// stack unless its starter or VELMORA_MIN_STACK asks for more, ends on a flag
// and is joined by its owner. A thread with no natural owner (a short job, or
// one left blocked in a call that cannot be interrupted) is handed to the
// background jobs below, which join it when it ends and at exit.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::runtime {

// Names the calling thread (cut to 15 bytes).
void set_current_thread_name(std::string_view name);
// The calling thread's name.
std::string current_thread_name();

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& o) noexcept;
  NamedThread& operator=(NamedThread&& o) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // A thread still joinable here is a fault of its owner: it is logged as an
  // error with the thread's name and detached, since ending the process for it
  // would be worse than letting it finish. The same holds for assigning over a
  // joinable handle.
  ~NamedThread();

  bool joinable() const { return state_ != nullptr; }
  // Waits for the thread; true when its body ended by an exception (which is
  // caught at the thread's root and never crosses into the joiner).
  bool join();
  void detach();
  // Joins the thread if its body ends before the deadline; true when joined
  // (or there was no thread). Otherwise the handle still holds it.
  bool join_until(std::chrono::steady_clock::time_point deadline);
  const std::string& name() const;
  // True once the body has returned (or thrown).
  bool finished() const;
  // True when the body ended by an exception.
  bool panicked() const;

  struct State;

 private:
  friend std::expected<NamedThread, std::string> spawn_thread(std::string name, std::move_only_function<void()> body,
                                                              std::size_t stack_size);
  std::shared_ptr<State> state_;
};

// Starts a thread with this name. `stack_size` (bytes) asks for a deeper stack
// than the default; VELMORA_MIN_STACK still raises it. The error is the
// system's text (callers add their own prefix, such as "thread: ").
std::expected<NamedThread, std::string> spawn_thread(std::string name, std::move_only_function<void()> body,
                                                     std::size_t stack_size = 0);

// Joins and removes the threads of `threads` whose bodies have returned; those
// still running stay.
void join_ended(std::vector<NamedThread>& threads);

// Background jobs: threads owned by the process rather than by a record. Ended
// jobs are joined whenever another is handed over; the exit path joins the rest.
// Starts a background job.
std::expected<void, std::string> spawn_background(std::string name, std::move_only_function<void()> body);
// Hands a thread to the background jobs (its owner stops waiting for it, for
// instance after a time-out while it is blocked in a device call it will come
// back from).
void hand_to_background(NamedThread thread);
// Joins every background job that ends before the deadline and returns the
// names of those still running (they end with the process).
std::vector<std::string> join_background_until(std::chrono::steady_clock::time_point deadline);
// Number of background jobs not joined yet.
std::size_t background_jobs();

}  // namespace velmora::runtime
