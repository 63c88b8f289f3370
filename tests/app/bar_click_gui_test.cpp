// The bar's first click in the real application under a window manager and a
// busy processor: the application, its web process and the window manager on
// at most two processors, each kept busy by a stress-ng worker beside them.
// After another window or the desktop had the focus, one click on a control of
// the bar acts (the window manager, the click-through shape and the web view
// all see the same click), on each of several controls.
//
// The pointer comes onto the control and clicks at once, as a quick hand
// does: no wait for the bar to notice the pointer. What the test waits for
// before it moves is what the user sees: the control drawn where it will stay
// (the bar grows, shrinks and is placed again as cards come and go, a meeting
// reminder of the demo back end among them), the page's clickable rectangles
// known to the native side, and the window manager done copying the bar's
// input shape onto its frame.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <sched.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/common/spawn.hpp"
#include "desktop/overlay/click_through.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/app/app_under_wm.hpp"
#include "support/desktop/window_manager.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

// The input region of an X window, in root coordinates.
Region input_region(Display* d, ::Window w) {
  Region r = XCreateRegion();
  ::Window child = 0;
  int ox = 0, oy = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &ox, &oy, &child);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeInput, &count, &ordering);
  for (int i = 0; i < count; ++i) {
    XRectangle at = rects[i];
    at.x = static_cast<short>(at.x + ox);
    at.y = static_cast<short>(at.y + oy);
    XUnionRectWithRegion(&at, r, r);
  }
  if (rects) XFree(rects);
  return r;
}

// Where the page saw the pointer press and what it pressed, for a failure's
// message: the press's point in the page and the button under it.
constexpr const char* kWatchClicks =
    "window.__clicks = [];"
    "if (!window.__watching) { window.__watching = true;"
    " window.addEventListener('pointerdown', (e) => window.__clicks.push([e.clientX, e.clientY,"
    " e.target.closest?.('button')?.getAttribute('aria-label') ?? e.target.tagName]), true); }"
    "return true;";

class BarClick : public test::AppUnderWindowManagerSuite {
 protected:
  inline static pid_t load_ = -1;

  // Two processors at most for this program and everything it starts (the
  // application's threads, its web processes, the window manager, the
  // stand-in), and one busy worker on each of them. Not more: the workers
  // share the application's scheduling group, so each worker past one a
  // processor takes its time from the application, not from the rest of the
  // machine; on a machine busy besides, three a processor held the sign-in
  // window back for more than 30 s and the test for minutes.
  static void SetUpTestSuite() {
    if (have_services()) {
      cpu_set_t mine;
      CPU_ZERO(&mine);
      if (sched_getaffinity(0, sizeof mine, &mine) != 0) CPU_SET(0, &mine);  // one worker then
      if (CPU_COUNT(&mine) > 2) {
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
          if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &two), ++n;
        if (sched_setaffinity(0, sizeof two, &two) == 0) mine = two;
      }
      // The time limit ends it should this program die without its tear-down.
      auto pid = spawn_child({"stress-ng", "--cpu", std::to_string(CPU_COUNT(&mine)), "--timeout", "20m", "--quiet"},
                             {.out = ChildStream::null(), .err = ChildStream::null()});
      if (pid) load_ = *pid;
    }
    AppUnderWindowManagerSuite::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    if (load_ > 0) {
      ::kill(load_, SIGTERM);
      wait_child(load_);
      load_ = -1;
    }
    AppUnderWindowManagerSuite::TearDownTestSuite();
  }
  void SetUp() override {
    AppUnderWindowManagerSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (load_ <= 0) {
      if (test::services_expected()) FAIL() << "stress-ng did not start";
      GTEST_SKIP() << "no stress-ng on this machine";
    }
  }

  static Display* xdisplay() {
    return GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(win("main").gtk_window())));
  }
  static ::Window bar_xid() { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(win("main").gtk_window()))); }

  // The window manager's frame around the bar (the bar itself without one).
  static ::Window frame_of(::Window w) {
    Display* d = xdisplay();
    for (;;) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &n)) return w;
      if (children) XFree(children);
      if (parent == root || parent == 0) return w;
      w = parent;
    }
  }

  // The window manager has put the bar's input shape, as the bar has it now,
  // on its frame: what the X server finds under a point of the bar no longer
  // waits for the window manager.
  static bool frame_caught_up() {
    Display* d = xdisplay();
    XSync(d, False);
    const ::Window bar = bar_xid();
    Region own = input_region(d, bar);
    Region frame = input_region(d, frame_of(bar));
    // Only the part over the bar counts: decorations are the frame's own.
    XWindowAttributes a{};
    XGetWindowAttributes(d, bar, &a);
    ::Window child = 0;
    int ox = 0, oy = 0;
    XTranslateCoordinates(d, bar, DefaultRootWindow(d), 0, 0, &ox, &oy, &child);
    XRectangle area{static_cast<short>(ox), static_cast<short>(oy), static_cast<unsigned short>(a.width),
                    static_cast<unsigned short>(a.height)};
    Region clip = XCreateRegion();
    XUnionRectWithRegion(&area, clip, clip);
    XIntersectRegion(frame, clip, frame);
    XIntersectRegion(own, clip, own);
    const bool same = XEqualRegion(own, frame);
    XDestroyRegion(own);
    XDestroyRegion(frame);
    XDestroyRegion(clip);
    return same;
  }

  static bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

  // Where the element is and whether the page has settled around it: its box
  // in the page, and whether the window already has the size the page's
  // content asks for (a smaller size is asked only some time after the
  // content shrank, and the bar is placed again then).
  static json page_box(const std::string& aim) {
    return eval("main", "const e = " + aim +
                            "; if (!e) return null; const b = e.getBoundingClientRect();"
                            "const c = document.querySelector('[data-bar-content]').getBoundingClientRect();"
                            "return { x: b.x + b.width / 2, y: b.y + b.height / 2,"
                            " sized: window.innerWidth === Math.ceil(c.width) + 64 &&"
                            " window.innerHeight === Math.ceil(c.height) + 64,"
                            // The island's shape has reached the size of what it holds: the
                            // controls inside it move while it springs to a new size, and the
                            // spring starts a rendering after the content changed.
                            " fits: (() => { const i = document.querySelector('[data-island]');"
                            " const s = i?.querySelector('[data-island-shape]'); const n = s?.firstElementChild;"
                            " if (!n) return true; const a = i.getBoundingClientRect(), r = s.getBoundingClientRect();"
                            " const st = getComputedStyle(s);"
                            " const w = Math.max(n.offsetWidth, parseFloat(st.minWidth) || 0),"
                            " h = Math.max(n.offsetHeight, parseFloat(st.minHeight) || 0);"
                            " return Math.abs(a.width - w) < 1 && Math.abs(a.height - h) < 1 &&"
                            " Math.abs(r.width - w) < 1 && Math.abs(r.height - h) < 1; })(),"
                            // A transition or an animation that ends (not a spinner's, not the
                            // wave's) may still move the control.
                            " moving: document.getAnimations().some(a => a.playState === 'running' &&"
                            " Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity)),"
                            // For a failure's message: a page the web engine holds hidden runs
                            // no animation to its end.
                            " hidden: document.hidden };");
  }

  // The centre of the element on the screen once the bar holds still around
  // it: the island has its content's size and nothing in the page is in a
  // transition (on a busy machine two readings may agree while the island is
  // still to grow around new content), two readings in a row agree, the
  // window has its size, the native side
  // knows the page's rectangle there, and the window manager has caught up
  // with the bar's input shape. {-1, -1} when that does not come; `unsettled_`
  // then says what the last look found.
  inline static std::string unsettled_;
  static std::pair<int, int> settled_at(const std::string& aim) {
    std::pair<int, int> last{-1, -1};
    std::pair<int, int> at{-1, -1};
    const bool ok = pump_until(
        [&] {
          const json b = page_box(aim);
          unsettled_ =
              "the page: " + b.dump() + "; the bar's window " + (win("main").is_visible() ? "shown" : "hidden");
          if (!b.is_object() || b["sized"] != true || b["moving"] != false || b["fits"] != true)
            return (last = {-1, -1}), false;
          GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(win("main").gtk_window()));
          int ox = 0, oy = 0;
          gdk_window_get_origin(gw, &ox, &oy);
          const double bx = b["x"].get<double>(), by = b["y"].get<double>();
          const std::pair<int, int> now{ox + static_cast<int>(std::lround(bx)), oy + static_cast<int>(std::lround(by))};
          const bool still = now == last;
          last = now;
          if (!still) return false;
          const auto rects = overlay::bar_hit_rects().load();
          bool known = false;
          for (const auto& r : rects.value_or(std::vector<overlay::HitRect>{}))
            known = known || (bx >= r.x && by >= r.y && bx < r.x + r.w && by < r.y + r.h);
          if (!known) {
            unsettled_ += "; the native side's clickable rectangles leave it out";
            return false;
          }
          if (!frame_caught_up()) {
            unsettled_ += "; the window manager's frame has another input shape than the bar";
            return false;
          }
          at = now;
          return true;
        },
        std::chrono::seconds(120));
    return ok ? at : std::pair{-1, -1};
  }

  // The user's hand: from below-left onto the element, and one click there at once.
  static bool click_at(std::pair<int, int> at) {
    const auto [x, y] = at;
    return run("xdotool mousemove " + std::to_string(x - 40) + " " + std::to_string(y + 60) + " mousemove " +
               std::to_string(x) + " " + std::to_string(y) + " click 1");
  }

  // Another application's window has the focus.
  static void focus_window(GtkWidget* other) {
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other)); }));
  }
  // The user clicked the empty desktop last (bottom left, where no window is).
  static void click_desktop() {
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    ASSERT_TRUE(run("xdotool mousemove 10 " + std::to_string(screen.height - 10) + " click 1"));
  }

  // The bar back to its collapsed island with nothing open, or (expanded) the
  // island open with no card the clicks open: Escape closes a card first, then
  // collapses it. (A meeting's reminder may come and stay: Escape leaves it.)
  static bool bar_at(bool expanded) {
    // One step a call, and the call returns once the page has drawn its
    // result: a second Escape sent before the first was drawn would go one
    // step too far (and the last step of Escape hides the bar).
    const std::string step =
        "const look = () => [document.querySelector('[data-island]')?.dataset.view ?? '',"
        " !!document.querySelector("
        "'[data-lang-card], [data-notifications], [data-profile-card], [data-monitor-card], [data-island-menu]')];"
        "const [view, card] = look();"
        "const want = " +
        std::string(expanded ? "true" : "false") +
        ";"
        "let act = null;"
        "if (card || (view !== 'compact' && !want))"
        " act = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));"
        "else if (view === 'compact' && want)"
        " act = () => document.querySelector('[data-island] [data-profile-open]').click();"
        "if (!view || !act) return !!view;"
        "const before = look().join();"
        "await new Promise(done => { const o = new MutationObserver(() => {"
        " if (look().join() !== before) { o.disconnect(); done(); } });"
        " o.observe(document.body, { subtree: true, childList: true, attributes: true }); act(); });"
        "return false;";
    return wait_for("main", step, is_true) == true;
  }
};

TEST_F(BarClick, TheFirstClickActsWhateverHadTheFocusAndHoweverBusyTheMachine) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());

  // Another application's window, below the bar, where the user worked last.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 800, 500);
  gtk_window_move(GTK_WINDOW(other), 300, 300);
  gtk_widget_show(other);

  enum class Before { Window, Desktop };
  const std::string chip =
      "[...document.querySelectorAll('[data-island] button')]"
      ".find(e => e.textContent.includes('EN') && e.textContent.includes('PT'))";
  const struct {
    const char* what;
    Before before;
    bool expanded;      // the island open before the click
    std::string aim;    // the control (a script expression)
    const char* acted;  // true once the click acted
    const char* undo;   // a script that puts back what the click changed, or null
  } cases[] = {
      {"the collapsed island's language chip", Before::Window, false, chip,
       "return !!document.querySelector('[data-lang-card]')", nullptr},
      {"the bell", Before::Desktop, true, "document.querySelector('[data-bell]')",
       "return !!document.querySelector('[data-notifications]')", nullptr},
      {"the profile button", Before::Window, true, "document.querySelector('[data-island] [data-profile-open]')",
       "return !!document.querySelector('[data-profile-card]')", nullptr},
      {"the headphones", Before::Desktop, true, "document.querySelector('[data-tour=monitor]')",
       "return document.querySelector('[data-tour=monitor]')?.getAttribute('aria-pressed') === 'true'",
       "document.querySelector('[data-tour=monitor]').click(); return true;"},
      {"Translate", Before::Window, false, "document.querySelector('[data-primary]:not([disabled])')",
       // Acted once translation starts: on a busy machine it may take long to go live.
       "return (document.querySelector('[data-primary]')?.dataset.primary ?? 'off') !== 'off'", nullptr},
      {"Stop translating", Before::Desktop, false, "document.querySelector('[data-primary]:not([disabled])')",
       "return document.querySelector('[data-primary]')?.dataset.primary === 'off'", nullptr},
  };
  int acted = 0, tried = 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      ASSERT_TRUE(bar_at(c.expanded)) << eval("main",
                                              "return [document.querySelector('[data-island]')?.dataset.view,"
                                              " [...document.querySelectorAll('[data-pop-card]')].map(e =>"
                                              " e.innerText.slice(0, 60)), document.hidden]")
                                             .dump();
      if (c.before == Before::Window) {
        ASSERT_NO_FATAL_FAILURE(focus_window(other));
      } else {
        ASSERT_NO_FATAL_FAILURE(click_desktop());
      }
      const auto at = settled_at(c.aim);
      ASSERT_NE(at.first, -1) << "the bar did not settle around the control: " << unsettled_;
      ASSERT_EQ(eval("main", kWatchClicks), true);
      ASSERT_TRUE(click_at(at));
      ++tried;
      const bool ok = wait_for("main", c.acted, is_true, std::chrono::seconds(60)) == true;
      EXPECT_TRUE(ok) << "the first click did nothing: aimed at " << at.first << "," << at.second
                      << "; what the page saw: " << eval("main", "return window.__clicks;").dump();
      if (ok) ++acted;
      // A lost click is made up for, where the control is now, so that the
      // next control starts where it should.
      if (!ok) {
        ASSERT_TRUE(click_at(settled_at(c.aim)));
      }
      ASSERT_EQ(wait_for("main", c.acted, is_true, std::chrono::seconds(60)), true);
      if (c.undo) {
        ASSERT_EQ(eval("main", c.undo), true);
      }
    }
  }
  std::printf("first clicks that acted: %d of %d\n", acted, tried);
  gtk_widget_destroy(other);
}

}  // namespace
