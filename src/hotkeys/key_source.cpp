// The thread "vt-hotkey": which key source the session allows, started once
// per process and kept for its whole life.
#include "hotkeys/hotkeys.hpp"
#include "logfile/log.hpp"
#include "rt/thread.hpp"

#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace velmora::hotkeys {

// Picks where the global hotkey comes from and runs it on its own detached thread. In a Wayland
// session the thread first tries the portal shortcut and falls back to the X11 listener if that
// fails; in other sessions it goes straight to X11. A StopSignal, passed by pointer to whichever
// source runs, carries the request to end through an eventfd. Polling that descriptor does not
// read it, so asking does not clear a request.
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

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // Lead bytes 0xC0 and 0xC1 give length 0 because they could start only overlong forms, so the
    // range check below needs no two-byte case.
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF: ED A0 80 decodes to 0xD800 and
    // fails here.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// The variable's text when it is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

bool wayland_session() {
  if (auto type = env_text("XDG_SESSION_TYPE")) {
    std::string t(engine::trim_white_space(*type));
    for (auto& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A non-blank session type decides alone: "x11" gives false even when WAYLAND_DISPLAY is set.
    // A blank, unset or invalid one falls through to the display variable.
    if (!t.empty()) return t == "wayland";
  }
  auto display = env_text("WAYLAND_DISPLAY");
  return display && !engine::trim_white_space(*display).empty();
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

void spawn_hotkey_thread(const std::string& trigger) {
  // The trigger is captured by copy because the detached thread can outlive the caller's string.
  auto t = rt::spawn_thread("vt-hotkey", [trigger] { (void)hotkey_thread_main(trigger); });
  if (!t) {
    module_logger("hotkey")->error("hotkey thread: {}", t.error());
    return;
  }
  // Serves every engine run until the process ends.
  t->detach();
}

}  // namespace velmora::hotkeys
