/*
 * Sends fake key presses through an X11 display and checks what the key hook makes of them in the
 * push-to-talk state, microphone flags and events of a PttRun. The hook runs on its own thread, so
 * each test waits until it is live before its own key presses and polls for their effects.
 */
#include "key_hook.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::hotkeys;
using namespace velmora::hotkeys::test;
using velmora::test::eventually;
using velmora::test::ScopedEnv;

namespace {
constexpr unsigned kCtrl = 37, kAlt = 64, kA = 38, kZ = 52;
}

TEST(X11KeyHook, HoldingTheChordOpensTheGateUntilTheReleaseWindowEnds) {
  VELMORA_REQUIRE_DISPLAY();
  ScopedEnv type("XDG_SESSION_TYPE", "x11");
  FakeKeyboard kb;
  ASSERT_TRUE(kb.ok());
  PttRun run({"Ctrl", "Alt"}, "hold", 400);
  KeySourceThread source("CTRL+ALT");
  ASSERT_TRUE(wait_hook_live(kb, *run.state));
  run.take_events();

  kb.press(kCtrl);
  kb.press(kA);
  // A goes down after Ctrl, so once A shows as held the closed gate is a settled answer, not an
  // early look.
  ASSERT_TRUE(eventually([&] { return held(*run.state, "A"); }));
  EXPECT_FALSE(run.gate_open()) << "part of the chord is not the chord";
  kb.press(kAlt);
  ASSERT_TRUE(eventually([&] { return run.gate_open(); }));
  EXPECT_TRUE(run.mic->ptt_active.load());

  // Read before the key goes up, so it is a lower bound: with 10000 here and a release handled at
  // 10003, the deadline is 10403, and the check allows one millisecond of slack.
  std::uint64_t before = PttRun::wall_ms();
  kb.release(kAlt);
  ASSERT_TRUE(eventually([&] { return !run.mic->ptt_active.load(); }));
  EXPECT_GE(run.mic->ptt_release_deadline_ms.load() + 1, before + 400) << "the release window follows";
  EXPECT_TRUE(eventually([&] { return !run.gate_open(); })) << "and closes the microphone when it ends";
  kb.release(kCtrl);
  kb.release(kA);
  ASSERT_TRUE(eventually([&] { return !held(*run.state, "Ctrl"); }));

  auto events = run.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].latched);
  EXPECT_FALSE(events[1].latched);
  EXPECT_EQ(events[1].release_ms, 400u);

  auto end = source.stop();
  EXPECT_EQ(end.path, KeySourcePath::X11);
  EXPECT_FALSE(end.hook_failed);
}

TEST(X11KeyHook, OneThreadServesEveryRun) {
  VELMORA_REQUIRE_DISPLAY();
  ScopedEnv type("XDG_SESSION_TYPE", "x11");
  FakeKeyboard kb;
  ASSERT_TRUE(kb.ok());
  auto first = std::make_unique<PttRun>(std::vector<std::string>{"Ctrl"}, "toggle");
  KeySourceThread source("CTRL");
  ASSERT_TRUE(wait_hook_live(kb, *first->state));
  first->take_events();

  // The engine stopped: the slot is empty and the keys reach nobody.
  engine::clear_ptt_state();
  kb.press(kCtrl);
  kb.release(kCtrl);
  auto flags = first->mic;
  // Goes before the second run is built: the destructor clears the slot and would otherwise remove
  // the newer state.
  first.reset();
  // The hook may still hold the state for the key it handled last.
  EXPECT_TRUE(eventually([&] { return !flags->ptt_enabled.load(); }));

  // The next start with other keys is served by the same hook.
  PttRun second({"Z"}, "toggle");
  ASSERT_TRUE(wait_hook_live(kb, *second.state));
  kb.press(kZ);
  kb.release(kZ);
  // Waiting for the latch alone could succeed between press and release, before both events are
  // in.
  ASSERT_TRUE(eventually([&] { return second.mic->ptt_active.load() && !held(*second.state, "Z"); }));
  EXPECT_EQ(second.take_latched(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(source.done());
}
