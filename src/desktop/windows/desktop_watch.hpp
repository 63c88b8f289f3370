#pragma once
// A thread's own X connection that tells it when the desktop may have changed,
// so that a loop which follows windows or the pointer can rest while nothing
// moves instead of waking on a fixed rhythm.
//
// It reports changes among the root window's children (top-level windows, or
// their frames under a window manager: created, mapped, unmapped, moved,
// resized, restacked, destroyed). Loops that rest keep a slow safety-net round
// for what goes unseen.
#include <chrono>
#include <memory>
#include <string>

namespace velmora::windows {

class DesktopWatch {
 public:
  // None when the display cannot be opened.
  static std::unique_ptr<DesktopWatch> open(const std::string& display_name);
  ~DesktopWatch();
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  // Reads what the server sent; true when anything came.
  bool drain();
  // Waits until the server sends something, `wake_fd` (when not negative) turns
  // readable or the timeout passes. Returns at once when events already wait.
  void wait(std::chrono::milliseconds timeout, int wake_fd = -1);

 private:
  struct Impl;
  explicit DesktopWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The name of the display the application's windows live on, when it is an X
// display; empty otherwise (a loop then keeps its fixed rhythm). Main thread.
std::string x_display_name();

// An event counter a resting loop polls beside its watch: any thread pokes it.
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  void poke();
  // true when poked since the last drain.
  bool drain();
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace velmora::windows
