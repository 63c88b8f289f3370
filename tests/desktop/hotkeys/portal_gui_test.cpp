/*
 * Runs the key source on a test thread against a fake portal on the session bus, and in the last
 * test against the X server as well. Portal signals or faked key presses go in; the run's held
 * keys, microphone state and events, the log lines and the reported end come out. The portal must
 * own its name before the source starts, since the source looks for it at once. Declaring the
 * source after the portal and the run also means it is stopped before they are destroyed.
 */
#include "fake_portal.hpp"
#include "key_hook.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace velmora;
using namespace velmora::hotkeys;
using namespace velmora::hotkeys::test;
using velmora::test::eventually;
using velmora::test::ScopedEnv;

namespace {

// The client listens once an activation reaches the run; signals sent before
// it subscribed are lost, so the first one is repeated until it arrives (a
// repeated activation is no transition).
bool activate_until_seen(FakePortal& portal, const engine::PttState& s, const std::string& key) {
  // At most 200 tries of 100 ms, so about 20 seconds before giving up. The tests pass the last key
  // of the chord.
  for (int i = 0; i < 200; ++i) {
    portal.activate();
    if (eventually([&] { return held(s, key); }, std::chrono::milliseconds(100))) return true;
  }
  return false;
}

}  // namespace

TEST(PortalShortcut, SignalsReplayTheKeysUntilThePortalClosesThem) {
  VELMORA_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
  ScopedEnv type("XDG_SESSION_TYPE", "wayland");
  LogLines log;
  FakePortal portal;
  ASSERT_TRUE(portal.ok());
  PttRun run({"Ctrl", "Alt"}, "hold", 800);
  KeySourceThread source("CTRL+ALT");

  ASSERT_TRUE(activate_until_seen(portal, *run.state, "Alt"));
  EXPECT_TRUE(run.mic->ptt_active.load());
  // None of the next three signals may cause an event: the first repeats a state already reached,
  // and the other two carry an id that is not "ptt".
  portal.activate();
  portal.activate("other");
  portal.deactivate("other");
  portal.deactivate();
  // Signals from one connection arrive in the order sent, so once the last has taken effect the
  // earlier ones have arrived too and the events can be counted.
  ASSERT_TRUE(eventually([&] { return !run.mic->ptt_active.load(); }));
  auto events = run.take_events();
  ASSERT_EQ(events.size(), 2u) << "one event down, one up; other ids and repeats change nothing";
  EXPECT_TRUE(events[0].latched);
  EXPECT_FALSE(events[1].latched);
  // The 800 given to the run comes back with the event that ends the hold.
  EXPECT_EQ(events[1].release_ms, 800u);

  auto bound = portal.bound();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].id, "ptt");
  // The source's trigger reaches the portal unchanged as preferred_trigger.
  EXPECT_EQ(bound[0].props, (std::map<std::string, std::string>{{"description", "Velmora: falar (push-to-talk)"},
                                                                {"preferred_trigger", "CTRL+ALT"}}));
  // The log shows both sides: the trigger asked for and the description the portal answered with,
  // here the default from the options.
  EXPECT_TRUE(
      log.has("velmora_translate_lib::hotkey::portal|info|"
              "[hotkey] Wayland: atalho pelo portal (pedido CTRL+ALT, sistema Some(\"Ctrl+Alt\"))"));

  portal.close_session();
  ASSERT_TRUE(eventually([&] { return source.done(); })) << "the portal's end is the key source's end";
  auto end = source.stop();
  EXPECT_EQ(end.path, KeySourcePath::Portal);
  EXPECT_TRUE(
      log.has("velmora_translate_lib::hotkey::portal|warning|"
              "[hotkey] Wayland: o portal fechou os sinais do atalho"));
  // The bar in the prefix matters: it keeps the lines of hotkey::portal from matching.
  EXPECT_FALSE(log.has_prefix("velmora_translate_lib::hotkey|")) << "no X11 hook after the portal";
}

TEST(PortalShortcut, LaterRunsReplayTheirOwnKeysUnderTheFirstTrigger) {
  VELMORA_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
  ScopedEnv type("XDG_SESSION_TYPE", "wayland");
  LogLines log;
  FakePortal::Options opts;
  // The answer will not name "ptt", so the log below has None for the system's trigger, yet the
  // signals must still work.
  opts.list_ptt = false;
  FakePortal portal(opts);
  ASSERT_TRUE(portal.ok());
  auto first = std::make_unique<PttRun>(std::vector<std::string>{"Ctrl"});
  KeySourceThread source("");
  ASSERT_TRUE(activate_until_seen(portal, *first->state, "Ctrl"));
  portal.deactivate();
  ASSERT_TRUE(eventually([&] { return !held(*first->state, "Ctrl"); }));
  // The first run ends here while the source thread and its portal session carry on, which is why
  // the run sits in a pointer.
  first.reset();
  engine::clear_ptt_state();

  PttRun second({"Shift", "F5"}, "toggle");
  ASSERT_TRUE(activate_until_seen(portal, *second.state, "F5"));
  portal.deactivate();
  ASSERT_TRUE(eventually([&] { return !held(*second.state, "Shift"); }));
  // In toggle mode the press latches and the release leaves it latched, so both events say true
  // and the microphone stays open after the keys are up.
  EXPECT_EQ(second.take_latched(), (std::vector<bool>{true, true}));
  EXPECT_TRUE(second.mic->ptt_active.load());

  auto bound = portal.bound();
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].props.count("preferred_trigger"), 0u) << "an empty trigger is left out";
  EXPECT_TRUE(
      log.has("velmora_translate_lib::hotkey::portal|info|"
              "[hotkey] Wayland: atalho pelo portal (pedido , sistema None)"));

  // Unlike close_session(), no Closed signal is sent; the source has to notice that the name lost
  // its owner.
  portal.leave_bus();
  ASSERT_TRUE(eventually([&] { return source.done(); })) << "a portal that left the bus sends nothing more";
  // A portal that has worked is not replaced by the X11 hook when it goes away.
  EXPECT_EQ(source.stop().path, KeySourcePath::Portal);
}

// Each row breaks the portal at a later step: absent, then refusing the session, then refusing the
// shortcuts. Only the last has created a session, so only there is one to give back.
TEST(PortalShortcut, WithoutAWorkingPortalTheX11HookTakesOver) {
  VELMORA_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
  VELMORA_REQUIRE_DISPLAY();
  struct Case {
    const char* what;
    bool portal;
    FakePortal::Options opts;
    const char* reason;   // part of the warning's text
    bool session_closed;  // the client gave its session back
  };
  FakePortal::Options declined;
  declined.create_response = 1;
  FakePortal::Options refused;
  refused.bind_response = 2;
  const Case cases[] = {
      {"no portal on the bus", false, {}, "org.freedesktop.portal.Desktop", false},
      {"session declined", true, declined, "CreateSession: Cancelled", false},
      {"binding refused", true, refused, "BindShortcuts: Other", true},
  };
  // The blanks and capitals must not keep the source from trying the portal first.
  ScopedEnv type("XDG_SESSION_TYPE", " Wayland ");
  FakeKeyboard kb;
  ASSERT_TRUE(kb.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    std::optional<FakePortal> portal;
    if (c.portal) {
      portal.emplace(c.opts);
      ASSERT_TRUE(portal->ok());
    }
    PttRun run({"Ctrl", "Alt"});
    KeySourceThread source("CTRL+ALT");
    ASSERT_TRUE(eventually([&] { return log.has_prefix("velmora_translate_lib::hotkey|warning|"); }));
    std::string warning;
    // The search word stops before the accented letter, so the lookup needs only ASCII; the full
    // text is compared below.
    for (const auto& l : log.lines())
      if (l.find("indispon") != std::string::npos) warning = l;
    EXPECT_EQ(warning.rfind("velmora_translate_lib::hotkey|warning|"
                            "[hotkey] Wayland: portal GlobalShortcuts indisponível (",
                            0),
              0u)
        << warning;
    EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
    EXPECT_NE(warning.find("); usando o hook X11"), std::string::npos) << warning;
    if (portal) {
      // Read without waiting, so the client must have closed its session by the time the warning
      // is logged.
      EXPECT_EQ(portal->session_closed_by_client(), c.session_closed);
    }

    ASSERT_TRUE(wait_hook_live(kb, *run.state));
    // Two X keycodes that together complete the run's chord, which must open the microphone
    // through the hook.
    kb.press(37);
    kb.press(64);
    ASSERT_TRUE(eventually([&] { return run.mic->ptt_active.load(); }));
    kb.release(64);
    kb.release(37);
    // Waits for the release to come through before the source is stopped, so the hook is seen
    // handling both directions.
    ASSERT_TRUE(eventually([&] { return !held(*run.state, "Ctrl"); }));
    // The hook is still running here and ends because of the stop, so the end must name the
    // fallback path without a hook failure.
    auto end = source.stop();
    EXPECT_EQ(end.path, KeySourcePath::PortalThenX11);
    EXPECT_FALSE(end.hook_failed);
  }
}
