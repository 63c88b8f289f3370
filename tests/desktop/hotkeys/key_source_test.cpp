/*
 * Checks the parts of the key source that need neither a display nor a portal: how the session
 * type is decided, how triggers are written for the log and for the portal, and how the X11 hook
 * fails without a display. Log lines are caught by a ring buffer sink put on the "hotkey" logger
 * for the length of a test. The last test routes the engine's link through a recorder to see when
 * the source is started and with which trigger.
 */
#include "engine/links.hpp"
#include "desktop/hotkeys/hotkeys.hpp"
#include "base/log/log.hpp"
#include "ptt_run.hpp"
#include "support/eventually.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

using namespace velmora;
using namespace velmora::hotkeys;
using velmora::hotkeys::test::PttRun;
using velmora::test::ScopedEnv;

// The type is trimmed and compared whole, ignoring case: " Wayland " counts, "waylandx" does not.
// Any other text settles it as no, even beside a Wayland display. Only a type that is unset, blank
// or not text leaves the choice to WAYLAND_DISPLAY, which must itself be readable and not blank.
TEST(SessionType, WaylandOnlyWhenTheSessionSaysSo) {
  struct Case {
    const char* type;     // nullptr: unset
    const char* display;  // nullptr: unset
    bool wayland;
  };
  const Case cases[] = {
      {" Wayland ", nullptr, true},    {"WAYLAND", "", true},       {"wayland", nullptr, true},
      {"x11", "wayland-0", false},     {"tty", "wayland-0", false}, {"waylandx", nullptr, false},
      {nullptr, "wayland-0", true},    {"", "wayland-0", true},     {"  ", "wayland-1", true},
      {nullptr, nullptr, false},       {nullptr, "", false},        {"", " \t", false},
      {"\xff\xfe", "wayland-0", true},  // not text: as if unset
      {nullptr, "\xff", false},
  };
  for (const auto& c : cases) {
    ScopedEnv type("XDG_SESSION_TYPE", c.type);
    ScopedEnv display("WAYLAND_DISPLAY", c.display);
    EXPECT_EQ(wayland_session(), c.wayland)
        << (c.type ? c.type : "(unset)") << " / " << (c.display ? c.display : "(unset)");
  }
}

TEST(PortalLog, TriggerDescriptionAsTheLogShowsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ctrl+Alt", R"(Some("Ctrl+Alt"))"},
      {"", R"(Some(""))"},
      {"say \"hi\" \\ now", R"(Some("say \"hi\" \\ now"))"},
      {"a\nb\tc\x01", R"(Some("a\nb\tc\u{1}"))"},
      {"Ação", R"(Some("Ação"))"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(describe_portal_trigger(&in), out);
  EXPECT_EQ(describe_portal_trigger(nullptr), "None");
}

TEST(X11Hook, WithoutADisplayTheHookFailsAndEmptiesTheSlot) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%n|%l|%v");
  auto lg = module_logger("hotkey");
  lg->sinks().push_back(ring);
  // Fills the slot first, so that the failing hook has something to empty.
  PttRun run({"Ctrl"});
  {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv type("XDG_SESSION_TYPE", "x11");
    // Runs on the test's own thread with no stop signal, so the test gets past this call only
    // because the hook gives up.
    auto end = hotkey_thread_main("CTRL");
    EXPECT_EQ(end.path, KeySourcePath::X11);
    EXPECT_TRUE(end.hook_failed);
  }
  // Removes the sink added above, which holds as long as nothing else has added one to this logger
  // since.
  lg->sinks().pop_back();
  // The pattern has no line break; the formatter adds the one seen here.
  EXPECT_EQ(ring->last_formatted(),
            (std::vector<std::string>{"velmora_translate_lib::hotkey|error|keyboard hook failed: KeyboardError\n"}));
  EXPECT_EQ(engine::current_ptt_state(), nullptr);
  EXPECT_TRUE(run.mic->ptt_enabled.load()) << "the run keeps the microphone held";
  EXPECT_FALSE(run.mic->ptt_active.load());
}

// Names are matched exactly: "Ctrl" becomes "CTRL" but "ctrl" and " Ctrl" pass through. Single
// letters are lowered and unknown names are kept. Joining " Ctrl", "" and "a" with plus signs
// gives " Ctrl++a".
TEST(PortalTrigger, StoredKeysInThePortalsNotation) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"Ctrl", "Alt", "Space"}, "CTRL+ALT+space"},
      {{"Win", "A"}, "LOGO+a"},
      {{"PageDown"}, "Next"},
      {{"Delete"}, "Delete"},
      {{"Esc", "Enter", "PageUp", "CapsLock", "Backspace", "Shift", "7"},
       "Escape+Return+Prior+Caps_Lock+BackSpace+SHIFT+7"},
      {{"Tab", "Kp1", "F5", "ctrl"}, "Tab+Kp1+F5+ctrl"},
      // Stored as they are: blanks stay, empty entries still take their place.
      {{" Ctrl", "", "A"}, " Ctrl++a"},
  };
  for (const auto& [keys, trigger] : cases) EXPECT_EQ(engine::portal_trigger(keys), trigger);
}

// Runs last in this program: it starts the one key source of the process.
TEST(KeySourceThread, StartedOnceWithTheFirstRunsStoredKeys) {
  std::vector<std::string> triggers;
  auto links = engine::engine_links();
  auto saved = links;
  // Notes the trigger, then starts the real thread. The lambda refers to a local of this test, so
  // the saved links must be back before the test ends.
  links.host.spawn_hotkey_thread = [&](const std::string& t) {
    triggers.push_back(t);
    spawn_hotkey_thread(t);
  };
  engine::set_engine_links(links);

  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%l|%v");
  auto lg = module_logger("hotkey");
  lg->sinks().push_back(ring);
  {
    // Without any display the real thread fails at once and empties the slot.
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv type("XDG_SESSION_TYPE", "x11");
    PttRun first({" Ctrl", "K"});
    // Empty when the program repeats its tests: the source was started in an earlier round, so
    // there is no new failure to wait for.
    if (!triggers.empty()) {
      EXPECT_TRUE(velmora::test::eventually([&] { return engine::current_ptt_state() == nullptr; }));
      EXPECT_EQ(ring->last_formatted(), std::vector<std::string>{"error|keyboard hook failed: KeyboardError\n"});
    }
    PttRun second({"Alt"});
    EXPECT_EQ(engine::current_ptt_state(), second.state) << "a later run still fills the slot";
  }
  lg->sinks().pop_back();
  engine::set_engine_links(saved);
  // Once per process: a repeated run of this program finds it started.
  // The trigger is built from the trimmed chord, not the stored keys' blanks.
  if (::testing::GTEST_FLAG(repeat) == 1) {
    EXPECT_EQ(triggers, std::vector<std::string>{"CTRL+k"});
  }
  // Holds in a repeated round too, where the count is 0.
  EXPECT_LE(triggers.size(), 1u);
}
