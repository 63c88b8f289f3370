// The application's windows: configuration, closing, the meeting window's close,
// bringing the right window forward, and link events, in real web views.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "app/deep_links.hpp"
#include "app/focus.hpp"
#include "app/lifecycle.hpp"
#include "app/sign_out.hpp"
#include "app/startup.hpp"
#include "app/state.hpp"
#include "app/wiring.hpp"
#include "desktop/shell/gui_support.hpp"
#include "engine/engine_fixture.hpp"
#include "storage/settings/store.hpp"
#include "support/services.hpp"
#include "support/desktop/window_manager.hpp"
#include "support/app/app_in_process.hpp"

#include <thread>

using namespace velmora;
using namespace velmora::app;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

class AppWindows : public ::testing::Test {
 protected:
  // The phase's links (the sign-in window shown, the engine stopped), as the application wires them.
  static void SetUpTestSuite() { wire_overlay(); }

  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    // The windows and their pages alone: no page command reaches the dispatcher.
    app_ = velmora::test::app_shell(false);
    ASSERT_NE(app_, nullptr);
    quit_requested().store(false);
    app_ready().store(false);
  }
  void TearDown() override { app_.reset(); }

  shell::Window& win(const char* label) { return *app_->window(label); }
  // Starts recording the named events in a window's page.
  void record(const char* label, const std::vector<std::string>& events) {
    std::string s = "window.__got = window.__got || [];";
    for (auto& e : events) s += "await __VELMORA__.listen('" + e + "', ev => window.__got.push(ev.event));";
    ASSERT_TRUE(run_js(win(label), s)->ok);
  }
  json got(const char* label) {
    auto r = run_js(win(label), "return window.__got || []");
    return r ? r->value : json();
  }
  void settle() {
    pump_until([] { return false; }, std::chrono::seconds(1));
  }
  // Returns once the application has handled everything the window system
  // reported so far: the round trip brings back whatever it still had to say.
  static bool handled_window_system() {
    gdk_display_sync(gdk_display_get_default());
    return pump_until([] { return !g_main_context_pending(nullptr); });
  }
  // Returns once the program's own last move of the bar is old enough that a
  // move reported now is not taken for its echo (300 ms).
  static bool program_move_is_past() {
    return pump_until([] {
      auto& m = last_program_move();
      std::lock_guard lock(m.mu);
      return !m.at_ms || steady_now_ms() - *m.at_ms >= 300;
    });
  }
  // Returns once the bar's last stored move is old enough that the next move
  // of a drag is stored at once (the application stores at most one every
  // 400 ms and keeps the rest for when the bar loses the focus).
  bool next_move_is_stored() {
    return pump_until([&] {
      auto bm = bar_move_state(*app_);
      std::lock_guard lock(bm->mu);
      return !bm->time_ms || steady_now_ms() - *bm->time_ms >= 400;
    });
  }

  test::TestHome home_;
  std::unique_ptr<shell::Shell> app_;
};

TEST_F(AppWindows, StaticWindowsFromTheConfiguration) {
  EXPECT_TRUE(win("main").is_visible());
  for (const char* l : {"settings", "login", "agenda", "sala"}) EXPECT_FALSE(win(l).is_visible()) << l;
  EXPECT_EQ(app_->window("captions"), nullptr);
  // The configured title; the page may later give its window one in the user's language.
  EXPECT_EQ(win("settings").config().title, "Ajustes — Velmora");
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(win("main").gtk_window())));
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(win("login").gtk_window())));
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(win("agenda").gtk_window())));
  // A fixed-size window comes up at its configured size, not the web view's minimum.
  const auto& bar = win("main").config();
  const std::pair<int, int> want{static_cast<int>(bar.width), static_cast<int>(bar.height)};
  EXPECT_TRUE(pump_until([&] { return win("main").outer_size() == want; })) << win("main").outer_size()->first;
  // Every app page finds the bridge in place.
  auto r = run_js(win("sala"), "return [typeof window.__VELMORA__.invoke, __VELMORA__.window.label]");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->value, json::array({"function", "sala"}));
}

TEST_F(AppWindows, ClosingHidesUntilQuitIsRequested) {
  win("settings").show();
  win("settings").close();
  settle();
  ASSERT_NE(app_->window("settings"), nullptr);
  EXPECT_FALSE(win("settings").is_visible());
  win("settings").show();
  EXPECT_TRUE(win("settings").is_visible());

  quit_requested().store(true);
  win("settings").close();
  pump_until([&] { return app_->window("settings") == nullptr; });
  EXPECT_EQ(app_->window("settings"), nullptr);
}

TEST_F(AppWindows, MeetingCloseStaysOpenAndTellsTheBar) {
  record("main", {"vt://meeting-close"});
  record("login", {"vt://meeting-close"});
  win("main").hide();
  shell::WindowConfig meeting;
  meeting.label = "meeting";
  meeting.url = "about:blank";
  meeting.title = "Reunião — Velmora";
  meeting.remote = true;
  auto m = app_->create_window(meeting);
  ASSERT_TRUE(m.has_value());
  (*m)->close();
  ASSERT_TRUE(pump_until([&] { return got("main").size() == 1; }));
  EXPECT_NE(app_->window("meeting"), nullptr);
  EXPECT_TRUE(win("meeting").is_visible());
  EXPECT_TRUE(win("main").is_visible());
  EXPECT_EQ(got("login"), json::array());
}

// Sign-out: a confirmation stops a running translation first, then tells the
// sign-in view and brings it in place of the bar at once; any other answer
// does nothing.
TEST_F(AppWindows, SignOutActsOnlyOnAConfirmation) {
  record("login", {"vt://sign-out"});
  record("main", {"vt://sign-out"});
  // A running translation whose audio thread opens no device.
  engine::EngineLinks links;
  links.audio_thread = engine::test::scripted_audio(std::make_shared<engine::test::AudioScript>());
  engine::set_engine_links(links);
  Settings s = default_settings();
  s.serverUrl = "ws://127.0.0.1:9/ws";
  ASSERT_TRUE(store_settings(s).has_value());
  ASSERT_TRUE(engine::start_engine(*app_).has_value());
  ASSERT_TRUE(engine::engine_running(*app_));
  using K = shell::DialogAnswer::Kind;
  // On a thread of its own, as the tray runs it; the main loop turns meanwhile
  // (a confirmed sign-out puts the windows in the signed-out phase there).
  auto sign_out = [&](shell::DialogAnswer answer, std::optional<std::string> ok_label) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      confirm_sign_out(
          *app_, [answer] { return answer; }, ok_label);
      done = true;
    });
    pump_until([&] { return done.load(); });
    t.join();
    settle();
  };
  win("main").show();
  sign_out({K::Cancel, ""}, "Sair");
  sign_out({K::Custom, "Cancelar"}, "Sair");
  EXPECT_TRUE(engine::engine_running(*app_));
  EXPECT_EQ(got("login"), json::array());
  EXPECT_TRUE(win("main").is_visible());
  EXPECT_FALSE(win("login").is_visible());

  sign_out({K::Custom, "Sair"}, "Sair");
  EXPECT_FALSE(engine::engine_running(*app_));
  ASSERT_TRUE(pump_until([&] { return got("login").size() == 1; }));
  sign_out({K::Ok, ""}, std::nullopt);  // idle now: the sign-in view is told all the same
  ASSERT_TRUE(pump_until([&] { return got("login").size() == 2; }));
  EXPECT_EQ(got("main"), json::array());
  EXPECT_EQ(app::phase_state(*app_)->get(), "login");
  EXPECT_TRUE(pump_until([&] { return win("login").is_visible() && !win("main").is_visible(); }));
  // Nothing of the run outlives the test's application.
  EXPECT_TRUE(engine::stop_engine_for_exit(*app_, std::chrono::seconds(10)));
  engine::set_engine_links({});
}

// The bar keeps a place of its own only when the user dragged it there. A move
// by another client (what a window manager does as it places a window that is
// shown) leaves the settings alone; a drag the page starts under a held button
// stores where the bar was let go.
TEST_F(AppWindows, OnlyTheUsersDragGivesTheBarAPlace) {
  shell::Window& bar = win("main");
  auto at = [&](int x, int y) { return pump_until([&] { return bar.outer_position() == std::pair{x, y}; }); };
  // The program's own placement first, so that the window system has reported
  // where the bar stands before anyone else moves it.
  note_bar_move(std::pair{100, 100});
  ASSERT_TRUE(bar.set_position(100, 100).has_value());
  ASSERT_TRUE(at(100, 100));
  ASSERT_TRUE(handled_window_system());
  const Settings before = load_settings(*app_);
  ASSERT_NE(before.barAnchor, "free");

  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XMoveWindow(other, GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(bar.gtk_window()))), 300, 200);
  XCloseDisplay(other);
  ASSERT_TRUE(at(300, 200));
  ASSERT_TRUE(handled_window_system());
  const Settings placed = load_settings(*app_);
  EXPECT_EQ(placed.barAnchor, before.barAnchor);
  EXPECT_EQ(placed.barPosition, before.barPosition);

  ASSERT_TRUE(program_move_is_past());
  // The press the page sees, the page's drag, the pointer's way and the release.
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  auto pointer_to = [&](int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
  };
  auto button = [&](bool down) {
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XFlush(d);
  };
  pointer_to(300 + 60, 200 + 40);
  button(true);
  ASSERT_TRUE(run_js(bar, "await __VELMORA__.window.startDragging(); return true")->ok);
  pointer_to(300 + 60 + 150, 200 + 40 + 90);
  EXPECT_TRUE(at(450, 290)) << bar.outer_position()->first << "," << bar.outer_position()->second;
  button(false);
  // The release stores the place; under load that can take a while.
  EXPECT_TRUE(pump_until([&] { return load_settings(*app_).barAnchor == "free"; }));
  const Settings after = load_settings(*app_);
  EXPECT_EQ(after.barAnchor, "free");
  EXPECT_EQ(after.barPosition, (Point{450, 290}));

  // A busy machine: the drag's move and its release reach the application
  // together, well after the drag began. The move is still the user's.
  ASSERT_TRUE(next_move_is_stored());
  pointer_to(450 + 60, 290 + 40);
  button(true);
  ASSERT_TRUE(run_js(bar, "await __VELMORA__.window.startDragging(); return true")->ok);
  pointer_to(450 + 60 + 100, 290 + 40 + 50);
  button(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the application's loop stalls meanwhile
  EXPECT_TRUE(at(550, 340)) << bar.outer_position()->first << "," << bar.outer_position()->second;
  pump_until([&] { return load_settings(*app_).barPosition == Point{550, 340}; });
  EXPECT_EQ(load_settings(*app_).barPosition, (Point{550, 340}));
}

// Under a real window manager: the bar shown (as when setup ends) is taken in
// hand by the window manager, which frames and places it, and the window system
// reports the bar's moves as it does; none of them is a place the user chose.
TEST_F(AppWindows, AWindowManagersPlacementIsNoPlaceOfTheUsers) {
  shell::Window& bar = win("main");
  bar.hide();
  settle();
  test::WindowManager wm;
  VELMORA_REQUIRE_WINDOW_MANAGER(wm);
  const Settings before = load_settings(*app_);
  bar.show();
  // Framed and shown: the window manager has placed this showing of the bar.
  auto managed = [&] {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    ::Window xw = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(bar.gtk_window())));
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    const bool framed = XQueryTree(d, xw, &root, &parent, &children, &n) && parent != root;
    if (children) XFree(children);
    XWindowAttributes a{};
    return framed && XGetWindowAttributes(d, xw, &a) && a.map_state == IsViewable;
  };
  ASSERT_TRUE(pump_until(managed)) << "the window manager did not take the bar";
  settle();
  const Settings placed = load_settings(*app_);
  EXPECT_EQ(placed.barAnchor, before.barAnchor);
  EXPECT_EQ(placed.barPosition, before.barPosition);
}

namespace {
// The texts of the tooltip GTK shows now ("" when none is shown).
void label_texts(GtkWidget* w, std::string& out) {
  if (GTK_IS_LABEL(w)) out += gtk_label_get_text(GTK_LABEL(w));
  if (!GTK_IS_CONTAINER(w)) return;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = kids; l; l = l->next) label_texts(GTK_WIDGET(l->data), out);
  g_list_free(kids);
}
std::string shown_tooltip() {
  std::string out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (std::string_view(G_OBJECT_TYPE_NAME(w)) == "GtkTooltipWindow" && gtk_widget_get_visible(w)) label_texts(w, out);
  }
  g_list_free(all);
  return out;
}
}  // namespace

// A title that changes under the resting pointer (as when what a click asked
// for comes back) changes the tooltip shown with it, and an element that goes
// from under it takes its tooltip along, without waiting for the pointer to
// move.
TEST_F(AppWindows, ATooltipFollowsItsTitleUnderARestingPointer) {
  shell::Window& w = win("settings");
  w.show();
  ASSERT_TRUE(w.set_position(100, 100).has_value());
  ASSERT_TRUE(pump_until([&] { return w.outer_position() == std::pair{100, 100}; }));
  ASSERT_TRUE(run_js(w,
                     "const b = document.createElement('button'); b.id = 'tip'; b.title = 'Start';"
                     "b.style.cssText = 'position:fixed;left:20px;top:20px;width:200px;height:80px;z-index:99999';"
                     "document.body.append(b); return true")
                  ->ok);
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(d, -1, 100 + 100, 100 + 60, CurrentTime);
  XFlush(d);
  ASSERT_TRUE(pump_until([] { return shown_tooltip() == "Start"; }, std::chrono::seconds(10))) << shown_tooltip();
  ASSERT_TRUE(run_js(w, "document.getElementById('tip').title = 'Stop'; return true")->ok);
  EXPECT_TRUE(pump_until([] { return shown_tooltip() == "Stop"; }, std::chrono::seconds(10))) << shown_tooltip();
  // The element goes from under the pointer (a card that closed): so does its tooltip.
  ASSERT_TRUE(run_js(w, "document.getElementById('tip').remove(); return true")->ok);
  EXPECT_TRUE(pump_until([] { return shown_tooltip().empty(); }, std::chrono::seconds(10))) << shown_tooltip();
}

TEST(SignOutAnswer, WhatConfirms) {
  using K = shell::DialogAnswer::Kind;
  const struct {
    shell::DialogAnswer answer;
    std::optional<std::string> ok_label;
    bool confirms;
  } cases[] = {
      {{K::Ok, ""}, "Sair", true},
      {{K::Yes, ""}, std::nullopt, true},
      {{K::Cancel, ""}, "Sair", false},
      {{K::No, ""}, "Sair", false},
      {{K::Custom, "Sair"}, "Sair", true},
      {{K::Custom, "sair"}, "Sair", false},
      {{K::Custom, "Ok"}, std::nullopt, true},
      {{K::Custom, "OK"}, std::nullopt, false},
      {{K::Custom, "Ok"}, "Sair", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_out_confirmed(c.answer, c.ok_label), c.confirms)
        << c.answer.text << " / " << c.ok_label.value_or("-");
  }
}

TEST_F(AppWindows, SecondLaunchBringsForwardWhatThePhaseCallsFor) {
  win("main").hide();
  on_second_instance(*app_, {"/usr/bin/velmora-translate"}, "/");
  settle();
  EXPECT_TRUE(win("login").is_visible());
  EXPECT_FALSE(win("main").is_visible());

  win("login").hide();
  phase_state(*app_)->set("ready");
  on_second_instance(*app_, {"/usr/bin/velmora-translate"}, "/");
  settle();
  EXPECT_TRUE(win("main").is_visible());
  EXPECT_FALSE(win("login").is_visible());

  win("main").hide();
  on_second_instance(*app_, {"/usr/bin/velmora-translate", "velmora://"}, "/");  // a link decides for itself
  settle();
  EXPECT_FALSE(win("main").is_visible());
  on_second_instance(*app_, {"/usr/bin/velmora-translate", "VELMORA://"}, "/");
  settle();
  EXPECT_TRUE(win("main").is_visible());
}

TEST_F(AppWindows, OpenedLinksAreQueuedAndAnnounced) {
  record("main", {"vt://sala-link", "vt://deeplink"});
  record("login", {"vt://sala-link", "vt://deeplink"});
  on_open_url(*app_, {"velmora://sala/abcd-efgh?hear=en", "velmora://auth/callback?code=1"});
  ASSERT_TRUE(pump_until([&] { return got("login").size() == 2; }));
  settle();
  EXPECT_EQ(got("main"), json::array({"vt://sala-link"}));
  EXPECT_EQ(got("login"), json::array({"vt://sala-link", "vt://deeplink"}));
  EXPECT_TRUE(win("login").is_visible());  // not ready yet: the sign-in window comes forward

  // The same sign-in link again is not new and announces nothing.
  on_open_url(*app_, {"velmora://auth/callback?code=1"});
  settle();
  EXPECT_EQ(got("login").size(), 2u);
  EXPECT_EQ(take_deep_links(*app_).dump(), R"(["velmora://auth/callback?code=1"])");
  EXPECT_EQ(take_sala_links(*app_).dump(),
            R"([{"room":"abcd-efgh","hear":"en","speak":"","go":false,"invalid":false}])");
}

}  // namespace
