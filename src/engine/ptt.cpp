#include "engine/ptt.hpp"
#include "engine/links.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace velmora::engine {

namespace {

class SpinSlot {
 public:
  PttPtr get() {
    lock();
    PttPtr p = value_;
    unlock();
    return p;
  }
  PttPtr swap(PttPtr v) {
    lock();
    value_.swap(v);
    unlock();
    return v;  // released by the caller, outside the lock
  }

 private:
  void lock() {
    while (flag_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { flag_.clear(std::memory_order_release); }
  std::atomic_flag flag_;
  PttPtr value_;
};

SpinSlot& slot() {
  static SpinSlot s;
  return s;
}

// Unicode's White_Space code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at s[i]; its length in `len`, 0 when the
// bytes there are not a well-formed sequence.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 0;
  if (b < 0x80) {
    len = 1;
    return b;
  }
  std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  char32_t c = n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  len = n;
  return c;
}

}  // namespace

PttState::~PttState() {
  if (capture) {
    capture->ptt_enabled.store(false);
    capture->ptt_active.store(false);
  }
}

std::string_view trim_white_space(std::string_view text) {
  // Leading: step over white code points.
  std::size_t b = 0;
  while (b < text.size()) {
    std::size_t len = 0;
    char32_t c = decode_at(text, b, len);
    if (len == 0 || !is_white_space(c)) break;
    b += len;
  }
  // Trailing: find the end of the last code point that is not white.
  std::size_t end = b, i = b;
  while (i < text.size()) {
    std::size_t len = 0;
    char32_t c = decode_at(text, i, len);
    if (len == 0) {
      end = ++i;  // a stray byte counts as text
      continue;
    }
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return text.substr(b, end - b);
}

std::vector<std::string> ptt_chord(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    auto t = trim_white_space(k);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string portal_trigger(const std::vector<std::string>& keys) {
  static const std::map<std::string, std::string> names = {
      {"Alt", "ALT"},         {"Win", "LOGO"},       {"Esc", "Escape"},        {"Ctrl", "CTRL"},
      {"Shift", "SHIFT"},     {"Space", "space"},    {"Enter", "Return"},      {"PageUp", "Prior"},
      {"PageDown", "Next"},   {"CapsLock", "Caps_Lock"}, {"Backspace", "BackSpace"}};
  std::string out;
  bool first = true;
  for (const auto& k : keys) {
    if (!first) out += '+';
    first = false;
    if (k.size() == 1 && static_cast<unsigned char>(k[0]) < 0x80) {
      char c = k[0];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out += c;
    } else if (auto it = names.find(k); it != names.end()) {
      out += it->second;
    } else {
      out += k;
    }
  }
  return out;
}

PttPtr build_ptt_state(const Settings& s, audio::CaptureFlagsHandle mic, audio::EventSender events) {
  mic->ptt_enabled.store(true);
  mic->ptt_active.store(false);
  mic->ptt_release_deadline_ms.store(0);

  auto st = std::make_shared<PttState>();
  st->events = std::move(events);
  st->toggle = s.pttMode == "toggle";
  st->release_delay_s = static_cast<double>(std::min<std::uint32_t>(s.pttReleaseMs, 3000)) / 1000.0;
  st->keys = s.pttKeys;
  st->chord = ptt_chord(s.pttKeys);
  st->started = std::chrono::steady_clock::now();
  st->capture = std::move(mic);

  std::string trigger = portal_trigger(st->keys);
  { auto old = slot().swap(st); }

  // Once per process, with the trigger of the first run that needs it. While
  // no key source is linked nothing is started and a later run may start it.
  static std::atomic<bool> started{false};
  auto host = engine_links().host;
  if (host.spawn_hotkey_thread && !started.exchange(true)) host.spawn_hotkey_thread(trigger);
  return st;
}

PttPtr current_ptt_state() { return slot().get(); }

void clear_ptt_state() { auto old = slot().swap(nullptr); }

}  // namespace velmora::engine
