// The bar and the captions window let clicks through where their views drew
// nothing: the X input shape follows the pointer and the reported rectangles.
#include "desktop/overlay/click_through.hpp"
#include "overlay_fixture.hpp"

#include <X11/Xlib.h>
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
    ASSERT_TRUE(pump_until([&] { return inner_position(win("main")).has_value(); }));
  }

  Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

  // Rectangles of the window's input shape as the X server holds it.
  int input_rects(shell::Window& w) {
    gdk_display_sync(gdk_display_get_default());
    GdkWindow* gdkw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    int count = -1, ordering = 0;
    XRectangle* r = XShapeGetRectangles(xdisplay(), gdk_x11_window_get_xid(gdkw), ShapeInput, &count, &ordering);
    if (r) XFree(r);
    return count;
  }

  // Puts the pointer at a logical offset inside the window's content area.
  void point_into(shell::Window& w, int dx, int dy) {
    auto origin = inner_position(w);
    ASSERT_TRUE(origin.has_value());
    XWarpPointer(xdisplay(), None, DefaultRootWindow(xdisplay()), 0, 0, 0, 0, static_cast<int>(origin->first) + dx,
                 static_cast<int>(origin->second) + dy);
    XSync(xdisplay(), False);
  }

  // Moves the pointer as a device would (XTEST), so raw motion is reported.
  void move_into(shell::Window& w, int dx, int dy) {
    auto origin = inner_position(w);
    ASSERT_TRUE(origin.has_value());
    XTestFakeMotionEvent(xdisplay(), -1, static_cast<int>(origin->first) + dx, static_cast<int>(origin->second) + dy,
                         CurrentTime);
    XSync(xdisplay(), False);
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
    pump_until([&] { return inner_position(**w).has_value(); });
    return **w;
  }
};

TEST_F(ClickThroughTest, BarFollowsItsReportedRectangles) {
  ClickThroughState state;
  point_into(win("main"), 20, 20);

  // Never reported: the whole bar stays clickable.
  click_through_round(*app_, state);
  EXPECT_FALSE(state.bar_click_through);
  EXPECT_EQ(input_rects(win("main")), 1);

  // An empty report lets every click through.
  bar_hit_rects().store({});
  click_through_round(*app_, state);
  EXPECT_TRUE(state.bar_click_through);
  EXPECT_EQ(input_rects(win("main")), 0);

  // A rectangle under the pointer takes the clicks back; moving off it lets them through.
  bar_hit_rects().store({{10, 10, 30, 30}});
  click_through_round(*app_, state);
  EXPECT_FALSE(state.bar_click_through);
  EXPECT_EQ(input_rects(win("main")), 1);
  point_into(win("main"), 60, 20);
  click_through_round(*app_, state);
  EXPECT_TRUE(state.bar_click_through);
  EXPECT_EQ(input_rects(win("main")), 0);

  // A hidden bar keeps what was applied last.
  point_into(win("main"), 20, 20);
  win("main").hide();
  click_through_round(*app_, state);
  EXPECT_TRUE(state.bar_click_through);
}

TEST_F(ClickThroughTest, NewCaptionsWindowIsSetAfresh) {
  ClickThroughState state;
  auto& captions = make_captions();
  point_into(captions, 10, 10);
  captions_hit_rects().store({{0, 0, 50, 50}});
  click_through_round(*app_, state);
  EXPECT_EQ(state.captions, ClickThroughState::Captions::Interactive);
  EXPECT_EQ(input_rects(captions), 1);

  // Someone else changed the window's shape (as a re-created window starts):
  // without the dirty flag the thread sees no change of the wanted state...
  ASSERT_TRUE(set_ignore_cursor_events(captions, true).has_value());
  click_through_round(*app_, state);
  EXPECT_EQ(input_rects(captions), 0);
  // ...with it, the state is applied again although the wanted value is the same.
  click_through_dirty().store(true);
  click_through_round(*app_, state);
  EXPECT_FALSE(click_through_dirty().load());
  EXPECT_EQ(state.captions, ClickThroughState::Captions::Interactive);
  EXPECT_EQ(input_rects(captions), 1);

  // A window that is gone is forgotten.
  captions.destroy();
  pump_until([&] { return app_->window("captions") == nullptr; });
  click_through_round(*app_, state);
  EXPECT_EQ(state.captions, ClickThroughState::Captions::Unknown);
}

TEST_F(ClickThroughTest, ThreadAppliesReportsWhileRunning) {
  point_into(win("main"), 20, 20);
  ClickThrough thread(*app_);
  bar_hit_rects().store({});
  EXPECT_TRUE(pump_until([&] { return input_rects(win("main")) == 0; }));
  bar_hit_rects().store({{0, 0, 100, 100}});
  EXPECT_TRUE(pump_until([&] { return input_rects(win("main")) == 1; }));
  thread.stop();
}

// With nothing changing the thread rests; each kind of change wakes it and is
// applied as a 25 ms round would have applied it. The safety-net round is an
// hour away here, so only the wake can apply a change.
TEST_F(ClickThroughTest, RestingThreadWakesOnEveryKindOfChange) {
  move_into(win("main"), 20, 20);
  bar_hit_rects().store({{0, 0, 40, 40}});
  ClickThrough thread(*app_, std::chrono::hours(1));
  EXPECT_TRUE(pump_until([&] { return input_rects(win("main")) == 1 && thread.resting(); }));

  // Pointer motion off the rectangle.
  move_into(win("main"), 100, 20);
  EXPECT_TRUE(pump_until([&] { return input_rects(win("main")) == 0; }));
  ASSERT_TRUE(pump_until([&] { return thread.resting(); }));

  // A report that puts a rectangle under the still pointer.
  bar_hit_rects().store({{80, 0, 60, 60}});
  EXPECT_TRUE(pump_until([&] { return input_rects(win("main")) == 1; }));
  ASSERT_TRUE(pump_until([&] { return thread.resting(); }));

  // The window moving under the still pointer: the rectangle leaves it.
  auto origin = inner_position(win("main"));
  ASSERT_TRUE(origin.has_value());
  gtk_window_move(GTK_WINDOW(win("main").gtk_window()), static_cast<int>(origin->first) + 200,
                  static_cast<int>(origin->second));
  EXPECT_TRUE(pump_until([&] { return input_rects(win("main")) == 0; }));
  // A stop reaches a resting thread at once.
  ASSERT_TRUE(pump_until([&] { return thread.resting(); }));
  thread.stop();
}

}  // namespace
