/*
 * Gives a background loop two things to sleep on: a private X connection subscribed to changes
 * among the root window's children, and an eventfd that other threads write to. After a wait the
 * loop must drain both, because whatever stays unread ends the next wait at once.
 */
#include "desktop/windows/desktop_watch.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace velmora::windows {

struct DesktopWatch::Impl {
  Display* display = nullptr;
  ~Impl() {
    if (display) XCloseDisplay(display);
  }
};

DesktopWatch::DesktopWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopWatch::~DesktopWatch() = default;

std::unique_ptr<DesktopWatch> DesktopWatch::open(const std::string& display_name) {
  if (display_name.empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.c_str());
  Display* d = impl->display;
  if (!d) return nullptr;
  const ::Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  // Sends the buffered selection now, so the server reports changes from here on and not from the
  // first XPending.
  XFlush(d);
  return std::unique_ptr<DesktopWatch>(new DesktopWatch(std::move(impl)));
}

bool DesktopWatch::drain() {
  Display* d = impl_->display;
  bool any = false;
  // Event contents are dropped; callers learn only that something changed.
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    any = true;
  }
  return any;
}

void DesktopWatch::wait(std::chrono::milliseconds timeout, int wake_fd) {
  Display* d = impl_->display;
  // Events already read into the connection's queue would not wake the poll.
  if (XPending(d) > 0) return;
  pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // A negative timeout would make poll wait forever, and one above INT_MAX would not survive the
  // cast.
  const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX);
  ::poll(fds, wake_fd >= 0 ? 2 : 1, static_cast<int>(ms));
}

std::string x_display_name() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return {};
  const char* name = gdk_display_get_name(d);
  return name ? name : "";
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::poke() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

// One read returns the sum of the pokes and resets it: three pokes give one true, then false.
bool WakeFd::drain() {
  std::uint64_t count = 0;
  return fd_ >= 0 && ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

}  // namespace velmora::windows
