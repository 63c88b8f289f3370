// The thread "vt-hotkey": which key source the session allows, started once
// per process and kept for its whole life.
#include "desktop/hotkeys/hotkeys.hpp"
#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"
#include "storage/settings/text.hpp"

#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace velmora::hotkeys {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  std::uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

bool StopSignal::requested() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

bool wayland_session() {
  // A value that is not text counts as unset.
  if (auto type = env_if_set("XDG_SESSION_TYPE"); type && !is_blank(*type))
    return ascii_lower(trim_unicode_space(*type)) == "wayland";
  auto display = env_if_set("WAYLAND_DISPLAY");
  return display && !is_blank(*display);
}

KeySourceEnd hotkey_thread_main(const std::string& trigger, const StopSignal* stop) {
  KeySourceEnd end;
  if (wayland_session()) {
    auto bound = bind_portal_shortcut(trigger, stop);
    if (bound) {
      end.path = KeySourcePath::Portal;
      return end;
    }
    module_logger("hotkey")->warn("[hotkey] Wayland: portal GlobalShortcuts indisponível ({}); usando o hook X11",
                                  bound.error());
    end.path = KeySourcePath::PortalThenX11;
  }
  end.hook_failed = !listen_x11_keys(stop).has_value();
  return end;
}

namespace {

// The one key source of the process: started by the first push-to-talk run,
// it serves every later run. The end of the process stops and joins it.
struct KeySourceThread {
  std::mutex mu;
  StopSignal stop;
  runtime::NamedThread thread;  // "vt-hotkey"
  ~KeySourceThread() {
    stop.request();
    if (thread.joinable()) thread.join();
  }
};

KeySourceThread& key_source_thread() {
  static KeySourceThread k;
  return k;
}

}  // namespace

void spawn_hotkey_thread(const std::string& trigger) {
  auto& k = key_source_thread();
  std::lock_guard lock(k.mu);
  if (k.thread.joinable()) return;
  auto t = runtime::spawn_thread("vt-hotkey", [trigger, stop = &k.stop] { (void)hotkey_thread_main(trigger, stop); });
  if (!t) {
    module_logger("hotkey")->error("hotkey thread: {}", t.error());
    return;
  }
  k.thread = std::move(*t);
}

}  // namespace velmora::hotkeys
