// Key names and the chord tracker.
#include "desktop/hotkeys/hotkeys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>

namespace velmora::hotkeys {

namespace {

// X key codes 0..135 of the evdev map; an empty entry has no name.
constexpr std::array<std::string_view, 136> kNames = [] {
  std::array<std::string_view, 136> t{};
  t[9] = "Esc";
  constexpr std::string_view digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
  for (int i = 0; i < 10; ++i) t[10 + i] = digits[i];
  t[20] = "Minus";
  t[21] = "Equal";
  t[22] = "Backspace";
  t[23] = "Tab";
  constexpr std::string_view row1[] = {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"};
  for (int i = 0; i < 10; ++i) t[24 + i] = row1[i];
  t[34] = "LeftBracket";
  t[35] = "RightBracket";
  t[36] = "Enter";
  t[37] = "Ctrl";
  constexpr std::string_view row2[] = {"A", "S", "D", "F", "G", "H", "J", "K", "L"};
  for (int i = 0; i < 9; ++i) t[38 + i] = row2[i];
  t[47] = "SemiColon";
  t[48] = "Quote";
  t[49] = "BackQuote";
  t[50] = "Shift";
  t[51] = "BackSlash";
  constexpr std::string_view row3[] = {"Z", "X", "C", "V", "B", "N", "M"};
  for (int i = 0; i < 7; ++i) t[52 + i] = row3[i];
  t[59] = "Comma";
  t[60] = "Dot";
  t[61] = "Slash";
  t[62] = "Shift";
  t[63] = "KpMultiply";
  t[64] = "Alt";
  t[65] = "Space";
  t[66] = "CapsLock";
  constexpr std::string_view fkeys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
  for (int i = 0; i < 10; ++i) t[67 + i] = fkeys[i];
  t[77] = "Lock";  // Num Lock
  t[78] = "ScrollLock";
  t[79] = "Kp7";
  t[80] = "Kp8";
  t[81] = "Kp9";
  t[82] = "KpMinus";
  t[83] = "Kp4";
  t[84] = "Kp5";
  t[85] = "Kp6";
  t[86] = "KpPlus";
  t[87] = "Kp1";
  t[88] = "Kp2";
  t[89] = "Kp3";
  t[90] = "Kp0";
  t[91] = "KpDelete";
  t[94] = "IntlBackslash";
  t[95] = "F11";
  t[96] = "F12";
  t[104] = "Enter";  // keypad Enter
  t[105] = "Ctrl";
  t[106] = "KpDivide";
  t[107] = "PrintScreen";
  t[108] = "Alt";  // right Alt (AltGr)
  t[110] = "Home";
  t[111] = "Up";
  t[112] = "PageUp";
  t[113] = "Left";
  t[114] = "Right";
  t[115] = "End";
  t[116] = "Down";
  t[117] = "PageDown";
  t[118] = "Insert";
  t[119] = "Delete";
  t[127] = "Pause";
  t[133] = "Win";  // left Super; the right one stays unnamed
  return t;
}();

bool active(const engine::PttState& s) { return s.toggle ? s.latched : s.hold_active; }

// Milliseconds left of a window ending at `deadline_s`, saturating.
std::uint64_t window_ms(double deadline_s, double t) {
  double ms = std::max(deadline_s - t, 0.0) * 1000.0;
  if (!(ms < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t release_ms(double release_s) {
  double ms = release_s * 1000.0;
  if (!(ms > 0.0)) return 0;
  if (ms >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

std::uint64_t wall_now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string key_name(unsigned code) {
  if (code < kNames.size() && !kNames[code].empty()) return std::string(kNames[code]);
  return fmt::format("Unknown({})", code);
}

void ptt_key_change(engine::PttState& state, std::string_view name, bool pressed) {
  // Both clocks are read only when the chord changes; the steady one gives
  // the state's own time line, the wall one the capture's deadline.
  ptt_key_change_at(state, name, pressed, -1.0, 0);
}

void ptt_key_change_at(engine::PttState& state, std::string_view name, bool pressed, double t, std::uint64_t now_ms) {
  bool down;
  {
    std::lock_guard lock(state.keys_mu);
    if (pressed) {
      if (state.pressed.find(name) == state.pressed.end()) state.pressed.emplace(name);
    } else if (auto it = state.pressed.find(name); it != state.pressed.end()) {
      state.pressed.erase(it);
    }
    if (state.chord.empty()) return;
    bool all = std::all_of(state.chord.begin(), state.chord.end(),
                           [&](const std::string& k) { return state.pressed.count(k) != 0; });
    if (all == state.chord_down) return;
    state.chord_down = all;
    down = all;
  }

  if (t < 0.0) {
    t = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.started).count();
    now_ms = wall_now_ms();
  }

  std::lock_guard lock(state.timing_mu);
  bool was = active(state);
  state.hold_active = down;
  if (state.toggle && down) state.latched = !state.latched;
  bool now = active(state);
  auto& mic = *state.capture;
  if (was && !now) {
    state.release_deadline_s = t + state.release_delay_s;
    mic.ptt_active.store(false);
    mic.ptt_release_deadline_ms.store(saturating_add(now_ms, window_ms(state.release_deadline_s, t)));
  } else {
    mic.ptt_active.store(now);
    if (!now) mic.ptt_release_deadline_ms.store(saturating_add(now_ms, window_ms(state.release_deadline_s, t)));
  }
  // Sent on every transition, also when the toggle latch did not move, so the
  // views always see the state after the user's last action.
  audio::send_engine_event(state.events, audio::ev::Ptt{release_ms(state.release_delay_s), now});
}

void on_key_event(KeyKind kind, unsigned code) {
  if (kind == KeyKind::Other) return;
  auto state = engine::current_ptt_state();
  if (!state) return;
  ptt_key_change(*state, key_name(code), kind == KeyKind::Press);
}

void on_portal_shortcut(bool activated) {
  auto state = engine::current_ptt_state();
  if (!state) return;
  // The stored keys as they are: the chord goes down at the last press and up
  // at the first release, one event each.
  if (activated) {
    for (const auto& k : state->keys) ptt_key_change(*state, k, true);
  } else {
    for (auto it = state->keys.rbegin(); it != state->keys.rend(); ++it) ptt_key_change(*state, *it, false);
  }
}

}  // namespace velmora::hotkeys
