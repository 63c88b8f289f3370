#pragma once
// Named threads. Every long-running thread of the application carries the name
// the rest of the system knows it by (15 bytes at most on Linux), gets a 2 MiB
// stack unless VELMORA_MIN_STACK asks for another size, ends on a flag and is
// joined by its owner.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // A thread still joinable here is detached: its owner forgot it, and ending
  // the process for that would be worse than letting it finish.
  ~NamedThread();

  bool joinable() const { return state_ != nullptr; }
  // Waits for the thread; true when its body ended by an exception (which is
  // caught at the thread's root and never crosses into the joiner).
  bool join();
  void detach();
  // True once the body has returned (or thrown).
  bool finished() const;
  // True when the body ended by an exception.
  bool panicked() const;

  struct State;

 private:
  friend std::expected<NamedThread, std::string> spawn_thread(std::string name, std::function<void()> body);
  std::shared_ptr<State> state_;
};

// Starts a thread with this name. The error is the system's text (callers add
// their own prefix, such as "thread: ").
std::expected<NamedThread, std::string> spawn_thread(std::string name, std::function<void()> body);

}  // namespace velmora::runtime
