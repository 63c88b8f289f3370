// What the windows do under a real window manager: the captions window is
// shown without taking the focus, and the secondary windows come back at the
// size they were closed with instead of growing by the frame each time.
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/phase.hpp"
#include "desktop/overlay/secondary.hpp"
#include "overlay_fixture.hpp"
#include "support/desktop/window_manager.hpp"
#include "desktop/windows/geometry.hpp"

#include <signal.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::overlay;
using velmora::test::pump_until;

namespace {

class WindowManagerTest : public overlay::testing::OverlayFixture {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    VELMORA_REQUIRE_WINDOW_MANAGER(wm_);
    OverlayFixture::SetUp();
  }
  std::pair<int, int> outer(shell::Window& w) { return w.outer_size().value_or(std::pair{0, 0}); }

  // What the X server says of the window right now: the toolkit marks a window
  // shown as soon as it asks for the mapping, long before the window manager
  // has acted on it (and while it may still be busy with an earlier hiding).
  struct ServerView {
    bool mapped = false;           // shown on the screen
    bool reparented = false;       // inside a frame of the window manager's
    std::optional<long> wm_state;  // the window manager's WM_STATE (1 normal, 0 withdrawn)
  };
  ServerView server_view(shell::Window& w) {
    ServerView v;
    auto* gdkw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    if (!gdkw) return v;
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    ::Window xw = GDK_WINDOW_XID(gdkw), root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, xw, &root, &parent, &children, &n)) v.reparented = parent != root;
    if (children) XFree(children);
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, xw, &a)) v.mapped = a.map_state == IsViewable;
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, xw, wm_state, 0, 2, False, wm_state, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
      if (format == 32 && count >= 1) v.wm_state = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return v;
  }
  // Framed and shown: the window manager has taken this showing of the window
  // in hand and put its decorations around it.
  bool framed(shell::Window& w) {
    const auto v = server_view(w);
    if (!v.mapped || !v.reparented || v.wm_state != 1) return false;
    auto* gdkw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    GdkRectangle r;
    gdk_window_get_frame_extents(gdkw, &r);
    return r.height > gdk_window_get_height(gdkw);
  }
  // Hidden, and let go by the window manager: where a window is when the user
  // opens it again, which a person cannot do within the moment the window
  // manager takes to handle the close.
  bool withdrawn(shell::Window& w) {
    const auto v = server_view(w);
    return !v.mapped && !v.reparented && v.wm_state.value_or(0) == 0;
  }
  bool active(shell::Window& w) { return gtk_window_is_active(GTK_WINDOW(w.gtk_window())); }
  // The user time a window carries for the window manager (on its user-time
  // window when it has one); 0 asks not to be focused when mapped. None when
  // the window does not carry one.
  std::optional<unsigned long> user_time(shell::Window& w) {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    auto read = [d](::Window xw, const char* name, Atom type) -> std::optional<unsigned long> {
      Atom actual = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, xw, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &n, &after,
                             &data) != Success ||
          !data)
        return std::nullopt;
      std::optional<unsigned long> v;
      if (n == 1 && format == 32) v = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
      return v;
    };
    ::Window xw = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w.gtk_window())));
    if (auto holder = read(xw, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW))
      if (auto t = read(static_cast<::Window>(*holder), "_NET_WM_USER_TIME", XA_CARDINAL)) return t;
    return read(xw, "_NET_WM_USER_TIME", XA_CARDINAL);
  }
  // A click of the user's into a window, through the X server's test input:
  // the display then knows when the user last acted, as in a real session.
  void click_into(shell::Window& w) {
    auto* gdkw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    int x = 0, y = 0;
    gdk_window_get_origin(gdkw, &x, &y);
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(d, -1, x + 20, y + 20, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  }

  // Stops the window manager where it holds no grab of the X server. Stopped
  // inside one of its own grabs it would freeze every client, this test's
  // included, and nothing would resume it. With the test holding the grab the
  // window manager cannot be inside one of its own when the signal lands.
  bool stop_window_manager() {
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XGrabServer(d);
    XSync(d, False);
    const bool stopped = ::kill(wm_.pid(), SIGSTOP) == 0 && wait_stopped(wm_.pid());
    XUngrabServer(d);
    XSync(d, False);
    if (!stopped) ::kill(wm_.pid(), SIGCONT);
    return stopped;
  }
  static bool wait_stopped(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 5000; ++i) {  // a limit against a process that never stops
      std::ifstream f(stat);
      std::string line;
      std::getline(f, line);
      // The state follows the command name, which is in parentheses.
      if (auto close = line.rfind(") ");
          close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T')
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  velmora::test::WindowManager wm_;
};

TEST_F(WindowManagerTest, SecondaryWindowsReopenAtTheSizeTheyWereClosedWith) {
  for (const char* kind : {"agenda", "sala"}) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(open_window(*app_, kind, nullptr).has_value());
    ASSERT_TRUE(pump_until([&] { return framed(win(kind)); }));
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // The user's close: saved (the frame's size, read right here), then
      // hidden; then opened again.
      const auto closed_at = outer(win(kind));
      windows::save_window_geometry(win(kind));
      win(kind).hide();
      ASSERT_TRUE(pump_until([&] { return withdrawn(win(kind)); }));
      ASSERT_TRUE(open_window(*app_, kind, nullptr).has_value());
      ASSERT_TRUE(pump_until([&] { return framed(win(kind)) && outer(win(kind)) == closed_at; }))
          << outer(win(kind)).first << "x" << outer(win(kind)).second << " after closing at " << closed_at.first << "x"
          << closed_at.second;
    }
    win(kind).hide();
  }
}

TEST_F(WindowManagerTest, AWindowReopenedBeforeTheWindowManagerHandledItsCloseComesBack) {
  // The window manager is held still across the close and the reopening, so
  // it finds both requests waiting at once: the window must end up shown in
  // its frame all the same, whether opened as the views open it or shown plainly.
  ASSERT_TRUE(open_window(*app_, "agenda", nullptr).has_value());
  ASSERT_TRUE(pump_until([&] { return framed(win("agenda")); }));
  for (const bool by_the_views : {true, false, true}) {
    SCOPED_TRACE(by_the_views);
    windows::save_window_geometry(win("agenda"));
    ASSERT_TRUE(stop_window_manager());
    // A failed step below must not leave the window manager stopped.
    std::unique_ptr<void, void (*)(void*)> resume_wm(
        reinterpret_cast<void*>(static_cast<std::intptr_t>(wm_.pid())),
        [](void* pid) { ::kill(static_cast<pid_t>(reinterpret_cast<std::intptr_t>(pid)), SIGCONT); });
    win("agenda").hide();
    gdk_display_sync(gdk_display_get_default());
    if (by_the_views) ASSERT_TRUE(open_window(*app_, "agenda", nullptr).has_value());
    else win("agenda").show();
    gdk_display_sync(gdk_display_get_default());
    ASSERT_EQ(::kill(wm_.pid(), SIGCONT), 0);
    EXPECT_TRUE(pump_until([&] { return framed(win("agenda")); }));
    EXPECT_TRUE(win("agenda").is_visible());
  }
}

TEST_F(WindowManagerTest, AWindowCreatedLaterTakesTheSavedFrameSize) {
  // Saved by an earlier run: the frame of the new window is not known yet when
  // the size is set, and the size is corrected once it is.
  ASSERT_TRUE(open_window(*app_, "agenda", nullptr).has_value());
  ASSERT_TRUE(pump_until([&] { return framed(win("agenda")); }));
  ASSERT_TRUE(win("agenda").set_size(700, 500).has_value());
  std::pair<int, int> closed_at{};
  ASSERT_TRUE(pump_until([&] {
    closed_at = outer(win("agenda"));
    return closed_at.first > 700;
  }));
  windows::save_window_geometry(win("agenda"));
  win("agenda").destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("agenda") == nullptr; }));
  auto cfg = app_->config().windows[3];
  ASSERT_EQ(cfg.label, "agenda");
  ASSERT_TRUE(app_->create_window(cfg).has_value());
  ASSERT_TRUE(open_window(*app_, "agenda", nullptr).has_value());
  EXPECT_TRUE(pump_until([&] { return framed(win("agenda")) && outer(win("agenda")) == closed_at; }))
      << outer(win("agenda")).first << "x" << outer(win("agenda")).second;
}

TEST_F(WindowManagerTest, CaptionsAreShownWithoutTakingTheFocus) {
  // The user works in the settings window.
  win("settings").show();
  win("settings").set_focus();
  ASSERT_TRUE(pump_until([&] { return active(win("settings")); }));
  click_into(win("settings"));
  ASSERT_TRUE(pump_until([] { return gdk_x11_display_get_user_time(gdk_display_get_default()) != 0; }));

  // Every window that gets the focus from here on, the new captions window included.
  std::vector<GtkWidget*> focused;
  const guint signal = g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue* params, gpointer list) -> gboolean {
        static_cast<std::vector<GtkWidget*>*>(list)->push_back(GTK_WIDGET(g_value_get_object(&params[0])));
        return TRUE;
      },
      &focused, nullptr);

  std::atomic<bool> done{false};
  std::expected<void, std::string> shown;
  std::thread t([&] {
    shown = set_caption_layout(*app_, "left");
    done = true;
  });
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  t.join();
  ASSERT_TRUE(shown.has_value()) << shown.error();
  auto* captions = app_->window("captions");
  ASSERT_NE(captions, nullptr);
  ASSERT_TRUE(pump_until([&] {
    auto* g = gtk_widget_get_window(GTK_WIDGET(captions->gtk_window()));
    return g && gdk_window_is_viewable(g);
  }));
  // The window manager handles requests in order: once it has given the focus
  // to a window asked for after the captions were shown, it has decided about
  // the captions too.
  win("sala").show();
  win("sala").set_focus();
  ASSERT_TRUE(pump_until([&] { return active(win("sala")); }));
  g_signal_remove_emission_hook(signal, hook);
  // What the window manager is told: not to focus the captions when they map
  // (the bar and the other windows carry the user's last action instead).
  EXPECT_EQ(user_time(*captions), std::optional<unsigned long>(0));
  EXPECT_EQ(std::count(focused.begin(), focused.end(), GTK_WIDGET(captions->gtk_window())), 0);
  EXPECT_FALSE(active(*captions));
}

}  // namespace

// Signed out after the first-run set-up: the one report of the sign-out brings
// the sign-in window back at its own size, centred on the work area, not where
// the set-up's larger window stood.
TEST_F(WindowManagerTest, TheSignInWindowComesBackCentredAtItsOwnSize) {
  auto& links = phase_links();
  const PhaseLinks saved = links;
  links = {};
  links.show_login_window = [](shell::Shell& app) {
    if (auto* w = app.window("login")) {
      w->center();
      w->show();
    }
  };
  auto centred_at = [&](double lw, double lh) {
    auto mon = windows::window_monitor(win("login"));
    auto b = win("login").outer_bounds();
    if (!mon || !b) return false;
    const int w = static_cast<int>(lw * mon->scale), h = static_cast<int>(lh * mon->scale);
    return b->width == w && b->height == h && b->x == mon->work_area.x + (static_cast<int>(mon->work_area.w) - w) / 2 &&
           b->y == mon->work_area.y + (static_cast<int>(mon->work_area.h) - h) / 2;
  };
  // Shown on the screen, in the window manager's hands (the window has no frame).
  auto on_screen = [&] {
    const auto v = server_view(win("login"));
    return v.mapped && v.wm_state == 1;
  };
  // Signed in from the sign-in window, which then takes the set-up's size.
  set_app_phase(*app_, "login");
  ASSERT_TRUE(pump_until([&] { return on_screen() && centred_at(kLoginWidth, kLoginHeight); }));
  set_app_phase(*app_, "onboarding");
  ASSERT_TRUE(pump_until([&] { return on_screen() && centred_at(kOnboardingWidth, kOnboardingHeight); }));
  set_app_phase(*app_, "ready");
  ASSERT_TRUE(pump_until([&] { return withdrawn(win("login")); }));
  set_app_phase(*app_, "login");
  EXPECT_TRUE(
      pump_until([&] { return on_screen() && centred_at(kLoginWidth, kLoginHeight); }, std::chrono::seconds(10)))
      << win("login").outer_bounds()->x << "," << win("login").outer_bounds()->y << " "
      << win("login").outer_bounds()->width << "x" << win("login").outer_bounds()->height;
  links = saved;
}
