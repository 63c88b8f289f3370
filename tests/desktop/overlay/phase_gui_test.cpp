// The views' phase decides which window comes forward, whether translation may
// go on and what the tray offers; the window commands around it.
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/phase.hpp"
#include "overlay_fixture.hpp"
#include "storage/settings/store.hpp"

using namespace velmora;
using namespace velmora::overlay;
using velmora::test::pump_until;

namespace {

// One recorded tray update. The defaulted comparison lets a test compare the whole list, so an
// extra or missing update fails as well as a wrong one.
struct TrayCall {
  bool ready, signed_in, translating;
  bool operator==(const TrayCall&) const = default;
};

// Runs the real phase and window code against a recorded engine, tray and meeting. set_app_phase
// reaches those through phase_links(), whose functions are replaced here for the length of a test.
class PhaseTest : public overlay::testing::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    // The checks in the base SetUp return from that function alone. Without this line a skipped or
    // failed start would go on to use windows that do not exist.
    if (HasFatalFailure() || IsSkipped()) return;
    // The fixture creates the bar visible. Hidden here, it is seen again only if the code under
    // test shows it.
    win("main").hide();
    auto& l = phase_links();
    // Copied before the changes below: the new functions capture this fixture, so they must not
    // stay in the links after the test.
    saved_ = l;
    l.engine_running = [this](AppHandle&) { return running_; };
    l.stop_engine = [this](AppHandle&) {
      calls_.push_back("stop");
      running_ = false;
    };
    // The request is recorded in both cases, but the engine ends only when first_test_ marks it as
    // the first run's test engine.
    l.stop_first_test_engine = [this](AppHandle&) {
      calls_.push_back("stop-first-test");
      if (first_test_) running_ = false;
    };
    l.apply_phase_to_tray = [this](shell::Shell&, bool ready, bool signed_in, bool translating) {
      tray_.push_back({ready, signed_in, translating});
    };
    // The shell's own window functions, as the application wires them.
    l.show_main_window = [](shell::Shell& app) {
      if (app::app_ready().load()) {
        if (auto* w = app.window("main")) w->show();
      } else {
        if (auto* w = app.window("main")) w->hide();
        if (auto* w = app.window("login")) w->show();
      }
    };
    l.show_login_window = [](shell::Shell& app) {
      if (auto* w = app.window("login")) {
        w->center();
        w->show();
      }
    };
    l.close_meeting = [this](shell::Shell&) { calls_.push_back("close-meeting"); };
    // The real function, so the captions tests see a window made from the stored mode.
    l.restore_captions = restore_caption_window;
  }
  void TearDown() override {
    phase_links() = saved_;
    OverlayFixture::TearDown();
  }
  void start_minimized(bool on) {
    // Loaded, changed and stored whole, so the other settings keep their values. The file lies in
    // the fixture's private data folder.
    Settings s = load_settings();
    s.startMinimized = on;
    ASSERT_TRUE(store_settings(s).has_value());
  }
  // A resize takes effect while the main loop turns, so this waits for one of the two widths of
  // the sign-in window: 420, or 600 for onboarding. With no size to read it returns 0 x 0, and the
  // caller's comparison fails.
  std::pair<int, int> login_size() {
    pump_until([&] {
      auto s = win("login").outer_size();
      return s && s->first > 0 && (s->first == 420 || s->first == 600);
    });
    return win("login").outer_size().value_or(std::pair{0, 0});
  }
  std::string phase() { return app::phase_state(*app_)->get(); }
  // A caption layout asked for as the dispatcher's tasks ask, off the main thread.
  std::expected<void, std::string> layout(const char* mode) {
    std::expected<void, std::string> r;
    std::atomic<bool> done{false};
    std::thread t([&] {
      r = set_caption_layout(*app_, mode);
      done = true;
    });
    // The loop must turn before the join: window work belongs to this thread, and joining first
    // could leave both threads waiting. r is read after the join, when the other thread has
    // finished writing it.
    pump_until([&] { return done.load(); });
    t.join();
    return r;
  }
  void caption_mode(const char* mode) {
    Settings s = load_settings();
    s.captionMode = mode;
    // A failed ASSERT leaves this helper and not the test, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(store_settings(s).has_value());
  }

  PhaseLinks saved_;
  bool running_ = false, first_test_ = false;
  std::vector<std::string> calls_;
  std::vector<TrayCall> tray_;
};

TEST_F(PhaseTest, SignedOutPhasesStopTranslationAndShowTheSignInWindow) {
  const struct {
    const char* phase;
    std::pair<int, int> login;
    TrayCall tray;
  } cases[] = {
      {"login", {420, 560}, {false, false, true}},
      {"onboarding", {600, 720}, {false, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    // Set again for each case, because the stop in the previous one cleared it.
    running_ = true;
    calls_.clear();
    tray_.clear();
    // Stored directly, not through set_app_phase, so no calls or tray updates are recorded. A
    // signed-in phase is needed for the layout below to make its window.
    app::phase_state(*app_)->set("ready");
    for (const char* label : {"main", "settings", "agenda", "sala"}) win(label).show();
    ASSERT_TRUE(layout("left").has_value());
    ASSERT_NE(app_->window("captions"), nullptr);
    win("login").hide();
    set_app_phase(*app_, c.phase);
    ASSERT_TRUE(drain());
    EXPECT_EQ(phase(), c.phase);
    EXPECT_FALSE(app::app_ready().load());
    // Nothing that shows the account stays: the meeting window is closed too.
    EXPECT_EQ(calls_, (std::vector<std::string>{"stop", "close-meeting"}));
    for (const char* label : {"main", "settings", "agenda", "sala"}) EXPECT_FALSE(win(label).is_visible()) << label;
    EXPECT_EQ(app_->window("captions"), nullptr);
    EXPECT_TRUE(win("login").is_visible());
    EXPECT_EQ(login_size(), c.login);
    // The last value is true although the engine was stopped in the same call: the tray is told
    // whether translation ran before the stop.
    EXPECT_EQ(tray_, std::vector<TrayCall>{c.tray});
  }
  // Nothing running: nothing to stop.
  calls_.clear();
  // The last case left running_ false, so "stop" is missing here, while the meeting is closed
  // regardless.
  set_app_phase(*app_, "login");
  EXPECT_EQ(calls_, std::vector<std::string>{"close-meeting"});
}

// Signed out, the captions window stays away whatever asks for it (the bar's
// page loading again lays out its mode); signed in, the stored mode comes back.
TEST_F(PhaseTest, TheCaptionsWindowWaitsForTheSignIn) {
  ASSERT_NO_FATAL_FAILURE(caption_mode("free"));
  set_app_phase(*app_, "login");
  // The request succeeds without making a window, so a caller gets no error for asking while
  // signed out.
  ASSERT_TRUE(layout("free").has_value());
  ASSERT_TRUE(drain());
  EXPECT_EQ(app_->window("captions"), nullptr);
  set_app_phase(*app_, "ready");
  ASSERT_TRUE(drain());
  ASSERT_NE(app_->window("captions"), nullptr);
  EXPECT_TRUE(app_->window("captions")->is_visible());
  // In the island there is no window to bring back.
  ASSERT_NO_FATAL_FAILURE(caption_mode("island"));
  // Signing out removes the window made for "free"; signing in again reads the stored mode, now
  // "island".
  set_app_phase(*app_, "login");
  set_app_phase(*app_, "ready");
  ASSERT_TRUE(drain());
  EXPECT_EQ(app_->window("captions"), nullptr);
}

TEST_F(PhaseTest, ReadyEndsOnlyAFirstRunTestEngine) {
  running_ = true;  // started from the bar
  win("login").show();
  set_app_phase(*app_, "ready");
  ASSERT_TRUE(drain());
  EXPECT_TRUE(app::app_ready().load());
  // The phase code asks for this stop even when the engine was started from the bar; the link
  // decides whether it applies, so running_ stays true.
  EXPECT_EQ(calls_, std::vector<std::string>{"stop-first-test"});
  EXPECT_TRUE(running_);
  EXPECT_FALSE(win("login").is_visible());
  EXPECT_TRUE(win("main").is_visible());
  EXPECT_EQ(tray_, (std::vector<TrayCall>{{true, true, true}}));

  // With the same phase set again, the engine now counts as the first run's and is ended.
  first_test_ = true;
  set_app_phase(*app_, "ready");
  EXPECT_FALSE(running_);
}

TEST_F(PhaseTest, ReadyWithStartMinimizedLeavesTheBarHidden) {
  // Stored before the phase is set, since "ready" is the moment that decides whether the bar comes
  // forward.
  start_minimized(true);
  win("login").show();
  set_app_phase(*app_, "ready");
  ASSERT_TRUE(drain());
  EXPECT_FALSE(win("login").is_visible());
  EXPECT_FALSE(win("main").is_visible());
}

TEST_F(PhaseTest, OtherTextsOnlyStoreThePhase) {
  running_ = true;
  win("login").show();
  // The capital letter matches no known phase. The text is stored and the tray is updated once, as
  // neither ready nor signed in, but the engine and the windows are left alone.
  set_app_phase(*app_, "Ready");
  ASSERT_TRUE(drain());
  EXPECT_EQ(phase(), "Ready");
  EXPECT_FALSE(app::app_ready().load());
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(win("login").is_visible());
  EXPECT_FALSE(win("main").is_visible());
  EXPECT_EQ(tray_, (std::vector<TrayCall>{{false, false, true}}));
}

TEST_F(PhaseTest, OpenSettingsDependsOnTheBarBeingReady) {
  record("main", {"vt://settings-panel", "vt://settings-shown"});
  record("settings", {"vt://settings-panel", "vt://settings-shown"});
  // Before "ready": the settings window, told first.
  open_settings_panel(*app_);
  ASSERT_TRUE(pump_until([&] { return got("settings").size() == 1; }));
  EXPECT_EQ(got("settings"), json::parse(R"([["vt://settings-shown", null]])"));
  EXPECT_TRUE(win("settings").is_visible());
  EXPECT_FALSE(win("main").is_visible());

  // Ready: the bar comes forward and opens its own panel.
  win("settings").hide();
  // Set directly, so that no phase change moves windows or sends events between the two halves.
  app::app_ready().store(true);
  open_settings_panel(*app_);
  ASSERT_TRUE(pump_until([&] { return got("main").size() == 2; }));
  // The page's list is not cleared between the steps, so the panel request is the second event the
  // bar's page holds.
  EXPECT_EQ(got("main")[1], json::parse(R"(["vt://settings-panel", null])"));
  EXPECT_TRUE(win("main").is_visible());
  EXPECT_FALSE(win("settings").is_visible());
}

TEST_F(PhaseTest, HidingAMissingWindowDoesNothing) {
  win("login").destroy();
  // Destruction is complete once the shell no longer finds the label. Both calls below must then
  // cope with a missing window, and the phase must still be stored.
  ASSERT_TRUE(pump_until([&] { return app_->window("login") == nullptr; }));
  hide_window(*app_, "login");
  set_app_phase(*app_, "login");  // no sign-in window to size or show
  EXPECT_EQ(phase(), "login");
}

}  // namespace
