/*
 * Turns key codes into names, feeds them to the push-to-talk chord and checks what reaches the
 * microphone flags and the event channel. Most tests build a PttRun from chord keys, mode and
 * release delay, send key changes straight to its state, then read the events and ptt_active.
 * Where deadlines must match exactly, ptt_key_change_at takes the time as arguments. The last
 * tests come in from outside, through on_key_event and on_portal_shortcut, which reach the run
 * through a shared slot. Taking the events empties the queue, so each batch holds only what was
 * sent since the last one.
 */
#include "desktop/hotkeys/hotkeys.hpp"
#include "ptt_run.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::hotkeys;
using velmora::hotkeys::test::PttRun;

// The codes are evdev numbers plus 8: F13 is 183 there and 191 here. Left and right Ctrl, Shift
// and Alt give one name each, as do the two Enter keys, so a chord cannot tell the sides apart. A
// code without a name gives "Unknown(n)" with its number, which also covers 0 and values past the
// table.
TEST(KeyNames, EvdevCodesGiveTheSettingsNames) {
  struct Case {
    unsigned code;
    const char* name;
  };
  const Case cases[] = {
      {9, "Esc"},
      {10, "1"},
      {18, "9"},
      {19, "0"},
      {20, "Minus"},
      {21, "Equal"},
      {22, "Backspace"},
      {23, "Tab"},
      {24, "Q"},
      {33, "P"},
      {34, "LeftBracket"},
      {35, "RightBracket"},
      {36, "Enter"},
      {37, "Ctrl"},
      {105, "Ctrl"},
      {38, "A"},
      {46, "L"},
      {47, "SemiColon"},
      {48, "Quote"},
      {49, "BackQuote"},
      {50, "Shift"},
      {62, "Shift"},
      {51, "BackSlash"},
      {52, "Z"},
      {58, "M"},
      {59, "Comma"},
      {60, "Dot"},
      {61, "Slash"},
      {63, "KpMultiply"},
      {64, "Alt"},
      {108, "Alt"},
      {65, "Space"},
      {66, "CapsLock"},
      {67, "F1"},
      {76, "F10"},
      {77, "Lock"},
      {78, "ScrollLock"},
      {79, "Kp7"},
      {81, "Kp9"},
      {82, "KpMinus"},
      {83, "Kp4"},
      {85, "Kp6"},
      {86, "KpPlus"},
      {87, "Kp1"},
      {89, "Kp3"},
      {90, "Kp0"},
      {91, "KpDelete"},
      {94, "IntlBackslash"},
      {95, "F11"},
      {96, "F12"},
      {104, "Enter"},
      {106, "KpDivide"},
      {107, "PrintScreen"},
      {110, "Home"},
      {111, "Up"},
      {112, "PageUp"},
      {113, "Left"},
      {114, "Right"},
      {115, "End"},
      {116, "Down"},
      {117, "PageDown"},
      {118, "Insert"},
      {119, "Delete"},
      {127, "Pause"},
      {133, "Win"},
      // Unnamed codes: right Super, F13 (evdev 183), gaps of the table, out of range.
      {134, "Unknown(134)"},
      {191, "Unknown(191)"},
      {92, "Unknown(92)"},
      {109, "Unknown(109)"},
      {0, "Unknown(0)"},
      {8, "Unknown(8)"},
      {300, "Unknown(300)"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_name(c.code), c.name) << c.code;
}

namespace {
// One key change, given by name, so these tests do not depend on the code table above.
struct Step {
  const char* name;
  bool pressed;
};
}  // namespace

TEST(ChordTracker, TransitionsAndEvents) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    std::string mode;
    std::vector<Step> steps;
    std::vector<bool> latched;  // one entry per event sent
    bool active_after;
  };
  // An event is sent each time the chord as a whole goes down or up, not for each key. In the
  // toggle case the first down latches (true), Alt going up sends true again, the next down
  // unlatches (false) and Ctrl going up repeats false. Held keys are kept by name without a count,
  // so two presses of "Ctrl" are undone by one release.
  const std::vector<Case> cases = {
      {"down at the last chord key, outsiders ignored, up at the first release",
       {"Ctrl", "Alt"},
       "hold",
       {{"Alt", true}, {"Ctrl", true}, {"A", true}, {"A", false}, {"Alt", false}, {"Ctrl", false}},
       {true, false},
       false},
      {"repeated presses of held keys send nothing more",
       {"Ctrl", "Alt"},
       "hold",
       {{"Ctrl", true}, {"Alt", true}, {"Alt", true}, {"Ctrl", true}, {"Shift", true}},
       {true},
       true},
      {"left and right Control share one name: one release lifts the chord",
       {"Ctrl", "Alt"},
       "hold",
       {{"Ctrl", true}, {"Ctrl", true}, {"Alt", true}, {"Ctrl", false}},
       {true, false},
       false},
      {"a release of a key never pressed changes nothing",
       {"Ctrl"},
       "hold",
       {{"Ctrl", false}, {"X", false}},
       {},
       false},
      {"an empty chord never goes down",
       {" ", "", "\t"},
       "hold",
       {{" ", true}, {"", true}, {"\t", true}, {"Ctrl", true}},
       {},
       false},
      {"stored keys are trimmed for the chord",
       {" Ctrl ", "\u00a0K\u3000"},
       "hold",
       {{"Ctrl", true}, {"K", true}},
       {true},
       true},
      {"names compare case-sensitively", {"Ctrl", "k"}, "hold", {{"Ctrl", true}, {"K", true}}, {}, false},
      {"toggle: down latches, up re-sends, next down unlatches",
       {"Ctrl", "Alt"},
       "toggle",
       {{"Ctrl", true}, {"Alt", true}, {"Alt", false}, {"Alt", true}, {"Ctrl", false}},
       {true, true, false, false},
       false},
      {"toggle stays on between presses", {"F5"}, "toggle", {{"F5", true}, {"F5", false}}, {true, true}, true},
      {"only the exact word toggles", {"F5"}, "Toggle", {{"F5", true}, {"F5", false}}, {true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PttRun run(c.keys, c.mode);
    for (const auto& s : c.steps) ptt_key_change(*run.state, s.name, s.pressed);
    EXPECT_EQ(run.take_latched(), c.latched);
    EXPECT_EQ(run.mic->ptt_active.load(), c.active_after);
    // ptt_enabled says that a push-to-talk run governs the microphone, and it stays set whatever
    // the chord does.
    EXPECT_TRUE(run.mic->ptt_enabled.load());
  }
}

TEST(ChordTracker, ReleaseWindowOnTheStatesClock) {
  const std::uint64_t now = 1'700'000'000'000;
  {
    SCOPED_TRACE("hold: each release opens a full window");
    PttRun run({"Ctrl"}, "hold", 750);
    // The two times are separate: the first is in seconds and measures how much of the window has
    // passed, the second is wall time in milliseconds and is what the deadline is based on.
    ptt_key_change_at(*run.state, "Ctrl", true, 1.0, now);
    EXPECT_TRUE(run.mic->ptt_active.load());
    EXPECT_EQ(run.mic->ptt_release_deadline_ms.load(), 0u) << "no window before the first release";
    ptt_key_change_at(*run.state, "Ctrl", false, 2.0, now + 1000);
    EXPECT_FALSE(run.mic->ptt_active.load());
    // The release comes at now + 1000 and the delay is 750, so the window ends at now + 1750.
    EXPECT_EQ(run.mic->ptt_release_deadline_ms.load(), now + 1750);
    auto events = run.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].release_ms, 750u);
    EXPECT_FALSE(events[1].latched);
  }
  {
    SCOPED_TRACE("toggle: the chord going up keeps the end of the window");
    PttRun run({"Ctrl"}, "toggle", 750);
    ptt_key_change_at(*run.state, "Ctrl", true, 1.0, now);
    ptt_key_change_at(*run.state, "Ctrl", false, 1.5, now + 500);
    // In toggle mode the first release leaves the latch on.
    EXPECT_TRUE(run.mic->ptt_active.load());
    ptt_key_change_at(*run.state, "Ctrl", true, 2.0, now + 1000);
    EXPECT_FALSE(run.mic->ptt_active.load());
    // Here the press ends the talking, so the window opens at the press and not at the release
    // that follows.
    EXPECT_EQ(run.mic->ptt_release_deadline_ms.load(), now + 1750);
    ptt_key_change_at(*run.state, "Ctrl", false, 2.5, now + 1500);
    // Half a second of the 750 ms has passed, so 250 ms remain: now + 1500 + 250 is the same end
    // as before. A full new window would reach now + 2250.
    EXPECT_EQ(run.mic->ptt_release_deadline_ms.load(), now + 1750);
    // Long after the window: the rest is none, the deadline is "now" (closed).
    ptt_key_change_at(*run.state, "Ctrl", true, 10.0, now + 9000);
    EXPECT_TRUE(run.mic->ptt_active.load());
    ptt_key_change_at(*run.state, "Ctrl", false, 11.0, now + 10000);
    EXPECT_TRUE(run.mic->ptt_active.load()) << "latched on";
    ptt_key_change_at(*run.state, "Ctrl", true, 12.0, now + 11000);
    ptt_key_change_at(*run.state, "Ctrl", false, 20.0, now + 19000);
    // Eight seconds have passed since the press that unlatched, so nothing of the window remains.
    // The rest stops at zero, and the deadline is the moment of the release itself.
    EXPECT_EQ(run.mic->ptt_release_deadline_ms.load(), now + 19000);
    // Each latch value appears twice, once for the chord going down and once for it going up.
    EXPECT_EQ(run.take_latched(), (std::vector<bool>{true, true, false, false, true, true, false, false}));
  }
}

TEST(ChordTracker, ReleaseDelayIsCappedAndTruncated) {
  struct Case {
    std::uint32_t setting, release_ms;
  };
  // Settings above 3000 are cut to 3000. The delay is held in seconds, and 1.001 has no exact
  // binary form, so 1001 comes back as 1000 after truncation.
  for (const auto& c :
       {Case{800, 800}, Case{5000, 3000}, Case{3000, 3000}, Case{1001, 1000}, Case{1000, 1000}, Case{0, 0}}) {
    SCOPED_TRACE(c.setting);
    PttRun run({"Alt"}, "hold", c.setting);
    ptt_key_change(*run.state, "Alt", true);
    // ptt_key_change reads the clock itself, so the exact moment is unknown. The readings before
    // and after enclose it and give the bounds for the deadline.
    std::uint64_t before = PttRun::wall_ms();
    ptt_key_change(*run.state, "Alt", false);
    std::uint64_t after = PttRun::wall_ms();
    auto events = run.take_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].release_ms, c.release_ms);
    EXPECT_EQ(events[1].release_ms, c.release_ms);
    // The window is the delay in seconds times 1000, truncated (one ms short
    // at most for delays that are not exact in binary).
    auto until = run.mic->ptt_release_deadline_ms.load();
    // The added millisecond allows for the truncation described above.
    EXPECT_GE(until + 1, before + c.release_ms);
    EXPECT_LE(until, after + c.release_ms);
  }
}

TEST(ChordTracker, TheCaptureGateFollowsTheChord) {
  // The long delay leaves the test ample time to look at the gate before the release window
  // closes.
  PttRun run({"Ctrl", "Alt"}, "hold", 3000);
  EXPECT_FALSE(run.gate_open()) << "a fresh run holds the microphone until the first press";
  ptt_key_change(*run.state, "Ctrl", true);
  EXPECT_FALSE(run.gate_open());
  ptt_key_change(*run.state, "Alt", true);
  EXPECT_TRUE(run.gate_open());
  // The chord is up and ptt_active is false, so only the deadline still holds the gate open.
  ptt_key_change(*run.state, "Alt", false);
  EXPECT_TRUE(run.gate_open()) << "the release window keeps it open";

  PttRun quick({"Ctrl"}, "hold", 0);
  ptt_key_change(*quick.state, "Ctrl", true);
  ptt_key_change(*quick.state, "Ctrl", false);
  EXPECT_FALSE(quick.gate_open()) << "without a window the release closes it at once";
}

TEST(ChordTracker, ClosedEventChannelStillMovesTheGate) {
  PttRun run({"Ctrl"});
  // The receiver is dropped, so the event can no longer be delivered. The microphone flags must
  // change regardless, or a lost listener would leave the gate stuck.
  run.rx.reset();
  ptt_key_change(*run.state, "Ctrl", true);
  EXPECT_TRUE(run.mic->ptt_active.load());
}

TEST(KeyEvents, ReachOnlyTheRunInTheSlot) {
  // This pointer is kept outside the block so that the flags can still be read after the run has
  // been destroyed.
  auto flags = std::make_shared<audio::CaptureFlags>();
  {
    PttRun run({"Ctrl", "Alt"});
    flags = run.mic;
    on_key_event(KeyKind::Press, 37);
    // Code 64 is Alt, and Ctrl is already held, so the chord would go down here if the kind of
    // event were ignored.
    on_key_event(KeyKind::Other, 64);  // pointer traffic is not a key
    EXPECT_TRUE(run.take_events().empty());
    on_key_event(KeyKind::Press, 108);  // right Alt
    EXPECT_EQ(run.take_latched(), std::vector<bool>{true});
    on_key_event(KeyKind::Release, 105);  // right Control shares the name
    EXPECT_EQ(run.take_latched(), std::vector<bool>{false});

    engine::clear_ptt_state();  // the run stopped
    // Alt is still held from before, so this Ctrl would complete the chord if the run were still
    // in the slot.
    on_key_event(KeyKind::Press, 37);
    EXPECT_TRUE(run.take_events().empty());
    EXPECT_FALSE(run.mic->ptt_active.load());
    EXPECT_TRUE(run.mic->ptt_enabled.load()) << "the run still holds its state";
  }
  // Clearing the slot did not reset the flag, because the run still held its state. It is reset
  // once that state goes, and the microphone then no longer waits for a chord.
  EXPECT_FALSE(flags->ptt_enabled.load()) << "the last reference gone, the microphone is plain again";
  on_key_event(KeyKind::Press, 37);  // empty slot: dropped

  PttRun f13({"F13"});
  // The code arrives as "Unknown(191)", which does not equal the stored "F13".
  on_key_event(KeyKind::Press, 191);
  EXPECT_TRUE(f13.take_events().empty()) << "keys past F12 have no name a chord could hold";
}

// The portal reports only that the shortcut began or ended, without naming keys. The stored keys
// are therefore pressed or released in the run's place, and the same chord rules and release delay
// apply as for real keys.
TEST(PortalReplay, StoredKeysReplayedAsTheChord) {
  {
    PttRun run({"Ctrl", "Alt"}, "hold", 800);
    on_portal_shortcut(false);
    EXPECT_TRUE(run.take_events().empty()) << "a release without a press: the chord is up already";
    on_portal_shortcut(true);
    // The keys are held already, so pressing them again is no transition and adds no event.
    on_portal_shortcut(true);
    auto down = run.take_events();
    ASSERT_EQ(down.size(), 1u) << "a second activation is no transition";
    EXPECT_TRUE(down[0].latched);
    on_portal_shortcut(false);
    auto up = run.take_events();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_FALSE(up[0].latched);
    EXPECT_EQ(up[0].release_ms, 800u);
  }
  {
    PttRun run({" Ctrl", "Alt"});
    on_portal_shortcut(true);
    EXPECT_TRUE(run.take_events().empty()) << "a stored name with blanks never equals its chord entry";
  }
  on_portal_shortcut(true);  // no run: ignored
}
