// The captions window: created on the bar's monitor for each layout, told its
// mode, destroyed for "island"; the free box remembered after the user moves it.
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/click_through.hpp"
#include "overlay_fixture.hpp"
#include "storage/settings/store.hpp"

#include <thread>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace velmora;
using namespace velmora::overlay;
using velmora::test::pump_until;

namespace {

class CaptionsTest : public overlay::testing::OverlayFixture {
 protected:
  // Runs fn on another thread, as the dispatcher's tasks run, turning the main loop meanwhile.
  template <class F>
  auto off_main(F fn) {
    std::optional<decltype(fn())> result;
    std::atomic<bool> done{false};
    std::thread t([&] {
      result.emplace(fn());
      done = true;
    });
    pump_until([&] { return done.load(); });
    t.join();
    return *result;
  }
  std::expected<void, std::string> layout(const char* mode) {
    return off_main([&] { return set_caption_layout(*app_, mode); });
  }
  PixelRect geometry(shell::Window& w) {
    auto p = w.outer_position();
    auto s = w.outer_size();
    if (!p || !s) return {};
    return {p->first, p->second, s->first, s->second};
  }
  // The work area the layouts use: the bar's monitor (one monitor here).
  PixelRect work_area() {
    auto areas = all_work_areas();
    return areas && !areas->empty() ? areas->front() : PixelRect{};
  }
  bool settles_at(shell::Window& w, const PixelRect& want) {
    return pump_until([&] { return geometry(w) == want; }, std::chrono::seconds(10));
  }
  void store_caption_settings(const std::string& mode, std::optional<Rect> free) {
    Settings s = load_settings();
    s.captionMode = mode;
    s.captionFree = free;
    ASSERT_TRUE(store_settings(s).has_value());
  }
};

TEST_F(CaptionsTest, LayoutsPlaceTheWindowAndTellItTheMode) {
  captions_hit_rects().store({{0, 0, 10, 10}});
  click_through_dirty().store(false);
  ASSERT_TRUE(layout("left").has_value());
  auto* c = app_->window("captions");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->is_visible());
  EXPECT_TRUE(settles_at(*c, caption_layout_rect("left", work_area(), 1)));
  // A new window lets clicks through until its view reports.
  EXPECT_EQ(captions_hit_rects().load(), std::vector<HitRect>{});
  EXPECT_TRUE(click_through_dirty().load());
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(c->gtk_window())));
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(c->gtk_window())));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(c->gtk_window())), "Legendas — Velmora");

  ASSERT_TRUE(velmora::test::wait_loaded(*c));
  record("captions", {"vt://caption-mode"});
  record("main", {"vt://caption-mode"});
  click_through_dirty().store(false);
  ASSERT_TRUE(layout("rooms").has_value());
  EXPECT_EQ(app_->window("captions"), c);  // reused, not created again
  EXPECT_FALSE(click_through_dirty().load());
  EXPECT_TRUE(settles_at(*c, caption_layout_rect("below", work_area(), 1)));
  ASSERT_TRUE(pump_until([&] { return got("captions").size() == 1; }));
  EXPECT_EQ(got("captions"), json::parse(R"([["vt://caption-mode", "below"]])"));

  // "free" can be resized by the user, down to its minimum.
  ASSERT_TRUE(layout("free").has_value());
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(c->gtk_window())));
  EXPECT_TRUE(settles_at(*c, caption_layout_rect("free", work_area(), 1)));
  ASSERT_TRUE(pump_until([&] { return got("captions").size() == 2; }));
  EXPECT_EQ(got("main"), json::array());

  // Anything else is the bar's own captions: the window goes away, nothing is sent.
  ASSERT_TRUE(layout("top").has_value());
  EXPECT_TRUE(pump_until([&] { return app_->window("captions") == nullptr; }));
}

// Both stay above other windows; the bar stays above the captions, which may
// lie under it.
TEST_F(CaptionsTest, TheBarStaysAboveTheCaptions) {
  ASSERT_TRUE(app_->window("main")->is_visible());
  ASSERT_TRUE(layout("left").has_value());
  auto* c = app_->window("captions");
  ASSERT_NE(c, nullptr);
  auto stacking = [&](shell::Window& w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
    Display* d = GDK_WINDOW_XDISPLAY(gw);
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    int at = -1;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n))
      for (unsigned i = 0; i < n; ++i)
        if (kids[i] == GDK_WINDOW_XID(gw)) at = static_cast<int>(i);
    if (kids) XFree(kids);
    return at;  // bottom to top
  };
  EXPECT_TRUE(pump_until([&] {
    const int bar = stacking(*app_->window("main")), captions = stacking(*c);
    return bar >= 0 && captions >= 0 && bar > captions;
  }));
  ASSERT_TRUE(layout("island").has_value());
}

TEST_F(CaptionsTest, FreeLayoutUsesTheSavedBoxWhileItIsOnAMonitor) {
  store_caption_settings("free", Rect{100, 150, 500, 200});
  ASSERT_TRUE(layout("free").has_value());
  auto* c = app_->window("captions");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(settles_at(*c, PixelRect{100, 150, 500, 200}));

  // A box left on a monitor that is gone is ignored, not erased.
  store_caption_settings("free", Rect{5000, 150, 500, 200});
  ASSERT_TRUE(layout("free").has_value());
  EXPECT_TRUE(settles_at(*c, caption_layout_rect("free", work_area(), 1)));
  EXPECT_EQ(load_settings().captionFree, (Rect{5000, 150, 500, 200}));
}

TEST_F(CaptionsTest, WithoutTheBarOnlyIslandWorks) {
  win("main").destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("main") == nullptr; }));
  for (const char* mode : {"below", "left", "free", "rooms"}) {
    auto r = layout(mode);
    ASSERT_FALSE(r.has_value()) << mode;
    EXPECT_EQ(r.error(), "no_bar") << mode;
  }
  EXPECT_EQ(app_->window("captions"), nullptr);
  EXPECT_TRUE(layout("island").has_value());
}

TEST_F(CaptionsTest, MovesStoreTheFreeBoxOnceTheySettle) {
  store_caption_settings("free", std::nullopt);
  ASSERT_TRUE(layout("free").has_value());
  auto* c = app_->window("captions");
  ASSERT_NE(c, nullptr);
  const PixelRect start = caption_layout_rect("free", work_area(), 1);
  ASSERT_TRUE(settles_at(*c, start));

  // Three moves in a burst: each starts a waiting saver as the window-event handler does.
  std::vector<std::thread> savers;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(c->set_position(static_cast<int>(start.x) - 10 * i, static_cast<int>(start.y) - 20 * i).has_value());
    const std::uint64_t g = app::captions_move_generation().fetch_add(1) + 1;
    savers.emplace_back([this, g] { save_captions_free_bounds(*app_, g); });
  }
  const PixelRect moved{start.x - 30, start.y - 60, start.w, start.h};
  ASSERT_TRUE(settles_at(*c, moved));
  std::atomic<int> left{3};
  for (auto& t : savers) {
    std::thread([&t, &left] {
      t.join();
      --left;
    }).detach();
  }
  ASSERT_TRUE(pump_until([&] { return left.load() == 0; }));
  EXPECT_EQ(load_settings().captionFree,
            (Rect{static_cast<std::int32_t>(moved.x), static_cast<std::int32_t>(moved.y),
                  static_cast<std::uint32_t>(moved.w), static_cast<std::uint32_t>(moved.h)}));

  // While the stored mode is not "free", moving the window leaves the box alone.
  store_caption_settings("below", std::nullopt);
  ASSERT_TRUE(c->set_position(10, 10).has_value());
  const std::uint64_t g = app::captions_move_generation().fetch_add(1) + 1;
  off_main([&] {
    save_captions_free_bounds(*app_, g);
    return true;
  });
  EXPECT_EQ(load_settings().captionFree, std::nullopt);
}

}  // namespace
