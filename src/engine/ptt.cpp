/*
 * Builds a run's push-to-talk state and publishes it in one process-wide slot, from which readers
 * take shared copies. Building switches the microphone flags to push-to-talk, fills the state from
 * the settings, swaps it into the slot and then starts the key source if no earlier run did. The
 * state's destructor switches the flags back, so clearing the slot ends push-to-talk only once the
 * last other holder has let go too.
 */
#include "engine/ptt.hpp"
#include "engine/links.hpp"
#include "storage/settings/text.hpp"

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
    // Copied under the lock, so the reader's reference is counted before a swap can drop the
    // slot's own.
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
    while (flag_.test_and_set(std::memory_order_acquire)) {}
  }
  void unlock() { flag_.clear(std::memory_order_release); }
  std::atomic_flag flag_;
  PttPtr value_;
};

SpinSlot& slot() {
  static SpinSlot s;
  return s;
}

}  // namespace

PttState::~PttState() {
  if (capture) {
    capture->ptt_enabled.store(false);
    capture->ptt_active.store(false);
  }
}

std::vector<std::string> ptt_chord(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    auto t = trim_unicode_space(k);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Single ASCII capitals are lowered and the parts joined with '+': Ctrl, Shift, A gives
// "CTRL+SHIFT+a". A name that is not in the table passes through unchanged, and an empty list
// gives an empty string.
std::string portal_trigger(const std::vector<std::string>& keys) {
  static const std::map<std::string, std::string> names = {
      {"Alt", "ALT"},       {"Win", "LOGO"},           {"Esc", "Escape"},         {"Ctrl", "CTRL"},
      {"Shift", "SHIFT"},   {"Space", "space"},        {"Enter", "Return"},       {"PageUp", "Prior"},
      {"PageDown", "Next"}, {"CapsLock", "Caps_Lock"}, {"Backspace", "BackSpace"}};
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

  // Filled without taking keys_mu or timing_mu, because no other thread can reach the state before
  // the swap below puts it in the slot.
  auto st = std::make_shared<PttState>();
  st->events = std::move(events);
  st->toggle = s.pttMode == "toggle";
  // Capped at 3000 ms: a setting of 5000 gives 3.0 seconds, 800 gives 0.8.
  st->release_delay_s = static_cast<double>(std::min<std::uint32_t>(s.pttReleaseMs, 3000)) / 1000.0;
  st->keys = s.pttKeys;
  st->chord = ptt_chord(s.pttKeys);
  st->started = std::chrono::steady_clock::now();
  st->capture = std::move(mic);

  std::string trigger = portal_trigger(st->chord);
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
