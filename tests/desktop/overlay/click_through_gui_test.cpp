// The bar and the captions window let clicks through where their views drew
// nothing: each window's X input shape is the rectangles its page reported,
// wherever the pointer is.
#include "desktop/overlay/click_through.hpp"
#include "overlay_fixture.hpp"

#include <array>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

using namespace velmora;
using namespace velmora::overlay;
using velmora::test::pump_until;

namespace {

class ClickThroughTest : public overlay::testing::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    bar_hit_rects().reset();
    captions_hit_rects().reset();
    click_through_dirty().store(false);
    ASSERT_TRUE(pump_until([&] { return origin_of(win("main")).has_value(); }));
  }

  Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

  static ::Window xid(shell::Window& w) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w.gtk_window())));
  }

  // Whether the window's input shape, as the X server holds it, is exactly
  // these rectangles (window coordinates).
  bool input_is(shell::Window& w, const std::vector<XRectangle>& want) {
    gdk_display_sync(gdk_display_get_default());
    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(xdisplay(), xid(w), ShapeInput, &count, &ordering);
    Region held = XCreateRegion(), wanted = XCreateRegion();
    for (int i = 0; i < count; ++i) XUnionRectWithRegion(&r[i], held, held);
    for (auto x : want) XUnionRectWithRegion(&x, wanted, wanted);
    if (r) XFree(r);
    const bool same = XEqualRegion(held, wanted);
    XDestroyRegion(held);
    XDestroyRegion(wanted);
    return same;
  }
  std::vector<XRectangle> whole(shell::Window& w) {
    XWindowAttributes a{};
    XGetWindowAttributes(xdisplay(), xid(w), &a);
    return {{0, 0, static_cast<unsigned short>(a.width), static_cast<unsigned short>(a.height)}};
  }

  static std::optional<std::pair<int, int>> origin_of(shell::Window& w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    if (!gw) return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    return std::pair{x, y};
  }

  // Moves the pointer as a device would (XTEST) to an offset inside the
  // window's content area.
  void move_into(shell::Window& w, int dx, int dy) {
    auto origin = origin_of(w);
    ASSERT_TRUE(origin.has_value());
    XTestFakeMotionEvent(xdisplay(), -1, origin->first + dx, origin->second + dy, CurrentTime);
    XSync(xdisplay(), False);
  }

  // Whether the X server finds the window under the pointer now.
  bool under_pointer(shell::Window& w) {
    ::Window at = DefaultRootWindow(xdisplay()), root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    while (XQueryPointer(xdisplay(), at, &root, &child, &rx, &ry, &wx, &wy, &mask) && child) {
      if (child == xid(w)) return true;
      at = child;
    }
    return false;
  }

  shell::Window& make_captions() {
    shell::WindowConfig cfg;
    cfg.label = "captions";
    cfg.url = "index.html";
    cfg.width = 300;
    cfg.height = 100;
    cfg.decorations = false;
    cfg.x = 400;
    cfg.y = 400;
    auto w = app_->create_window(cfg);
    EXPECT_TRUE(w.has_value());
    pump_until([&] { return origin_of(**w).has_value(); });
    return **w;
  }
};

TEST_F(ClickThroughTest, BarTakesClicksWhereItsPageReportedWhereverThePointerIs) {
  ClickThroughState state;
  move_into(win("main"), 20, 20);

  // Never reported: the whole bar takes clicks.
  click_through_round(*app_, state);
  EXPECT_TRUE(input_is(win("main"), whole(win("main"))));

  // An empty report lets every click through.
  bar_hit_rects().store({});
  click_through_round(*app_, state);
  EXPECT_TRUE(input_is(win("main"), {}));

  // The rectangles, grown to whole pixels, and nothing else.
  bar_hit_rects().store({{10, 10, 30, 30}, {50.5, 0, 20, 20}});
  click_through_round(*app_, state);
  EXPECT_TRUE(input_is(win("main"), {{10, 10, 30, 30}, {50, 0, 21, 20}}));

  // The X server sends a click at once to the bar over a rectangle and past
  // it elsewhere: no round of the thread in between.
  move_into(win("main"), 20, 20);
  EXPECT_TRUE(under_pointer(win("main")));
  move_into(win("main"), 45, 45);
  EXPECT_FALSE(under_pointer(win("main")));
  move_into(win("main"), 55, 5);
  EXPECT_TRUE(under_pointer(win("main")));

  // A hidden bar takes its next report too, for when it shows again.
  win("main").hide();
  bar_hit_rects().store({{0, 0, 5, 5}});
  click_through_round(*app_, state);
  EXPECT_TRUE(input_is(win("main"), {{0, 0, 5, 5}}));
}

TEST_F(ClickThroughTest, NewCaptionsWindowIsSetAfresh) {
  ClickThroughState state;
  auto& captions = make_captions();
  captions_hit_rects().store({{0, 0, 50, 50}});
  click_through_round(*app_, state);
  EXPECT_TRUE(input_is(captions, {{0, 0, 50, 50}}));

  // Someone else changed the window's shape (as a re-created window starts):
  // without the dirty flag the thread sees no new report...
  ASSERT_TRUE(set_input_region(captions, std::vector<InputRect>{}).has_value());
  click_through_round(*app_, state);
  EXPECT_TRUE(input_is(captions, {}));
  // ...with it, the region is given again although the report is the same.
  click_through_dirty().store(true);
  click_through_round(*app_, state);
  EXPECT_FALSE(click_through_dirty().load());
  EXPECT_TRUE(input_is(captions, {{0, 0, 50, 50}}));

  // A window that is gone is forgotten.
  captions.destroy();
  pump_until([&] { return app_->window("captions") == nullptr; });
  click_through_round(*app_, state);
  EXPECT_EQ(state.captions, ClickThroughState::Applied{});
}

// Without a compositing manager the captions window is cut to its reported
// rectangles. A card that shrinks repaints nothing outside its new box, and the
// toolkit applied the new shape only with the window's next repaint: until the
// next caption, the old shape showed a band of the window above the card.
TEST_F(ClickThroughTest, TheVisibleShapeFollowsAReportWithoutARepaint) {
  if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositing manager runs";
  shell::WindowConfig cfg;
  cfg.label = "captions";
  cfg.url = "captions.html";  // with no caption it draws nothing, and never again
  cfg.width = 300;
  cfg.height = 120;
  cfg.decorations = false;
  cfg.transparent = true;
  cfg.x = 400;
  cfg.y = 400;
  auto made = app_->create_window(cfg);
  ASSERT_TRUE(made.has_value());
  shell::Window& captions = **made;
  ASSERT_TRUE(velmora::test::wait_loaded(captions));
  // The bounding shape's rectangles as the X server holds them.
  auto shape = [&] {
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(captions.gtk_window()));
    int count = 0, ordering = 0;
    std::vector<std::array<int, 4>> out;
    if (XRectangle* r =
            XShapeGetRectangles(xdisplay(), gdk_x11_window_get_xid(gdkw), ShapeBounding, &count, &ordering)) {
      for (int i = 0; i < count; ++i) out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
      XFree(r);
    }
    return out;
  };
  ClickThroughState state;
  for (const HitRect& card : {HitRect{6, 10, 288, 104}, HitRect{6, 54, 288, 60}, HitRect{6, 30, 288, 84}}) {
    SCOPED_TRACE(card.h);
    captions_hit_rects().store({card});
    click_through_round(*app_, state);
    const std::vector<std::array<int, 4>> want = {
        {static_cast<int>(card.x), static_cast<int>(card.y), static_cast<int>(card.w), static_cast<int>(card.h)}};
    EXPECT_TRUE(pump_until([&] { return shape() == want; }))
        << "the shape on the server stayed " << shape().size() << " rectangles, the first "
        << (shape().empty() ? 0 : shape()[0][3]) << " high";
  }
}

TEST_F(ClickThroughTest, ThreadAppliesReportsWhileRunning) {
  ClickThrough thread(*app_);
  bar_hit_rects().store({});
  EXPECT_TRUE(pump_until([&] { return input_is(win("main"), {}); }));
  bar_hit_rects().store({{0, 0, 100, 100}});
  EXPECT_TRUE(pump_until([&] { return input_is(win("main"), {{0, 0, 100, 100}}); }));
  thread.stop();
}

// With nothing changing the thread rests; a report wakes it and is applied as
// a 25 ms round would have applied it. The safety-net round is an hour away
// here, so only the wake can apply it.
TEST_F(ClickThroughTest, RestingThreadWakesForAReport) {
  bar_hit_rects().store({{0, 0, 40, 40}});
  ClickThrough thread(*app_, std::chrono::hours(1));
  EXPECT_TRUE(pump_until([&] { return input_is(win("main"), {{0, 0, 40, 40}}) && thread.resting(); }));

  bar_hit_rects().store({{80, 0, 60, 60}});
  EXPECT_TRUE(pump_until([&] { return input_is(win("main"), {{80, 0, 60, 60}}); }));
  // A stop reaches a resting thread at once.
  ASSERT_TRUE(pump_until([&] { return thread.resting(); }));
  thread.stop();
}

}  // namespace
