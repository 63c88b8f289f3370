// The secondary windows: placed below the bar or centred on first opening,
// restored where the user left them, and the panel request only to their view.
#include "desktop/overlay/secondary.hpp"
#include "overlay_fixture.hpp"
#include "desktop/windows/geometry.hpp"

using namespace velmora;
using namespace velmora::overlay;
using velmora::test::pump_until;

namespace {

class SecondaryTest : public overlay::testing::OverlayFixture {
 protected:
  PixelRect geometry(shell::Window& w) {
    auto p = w.outer_position();
    auto s = w.outer_size();
    if (!p || !s) return {};
    return {p->first, p->second, s->first, s->second};
  }
  bool settles_at(shell::Window& w, const PixelRect& want) {
    return pump_until([&] { return geometry(w) == want; }, std::chrono::seconds(10));
  }
  PixelRect monitor() {
    auto m = windows::window_monitor_rect(win("main"));
    return m ? PixelRect{m->x, m->y, m->w, m->h} : PixelRect{};
  }
};

TEST_F(SecondaryTest, OnlyTheTwoKindsOpen) {
  for (const char* kind : {"Agenda", "settings", "main", ""}) {
    auto r = open_window(*app_, kind, nullptr);
    ASSERT_FALSE(r.has_value()) << kind;
    EXPECT_EQ(r.error(), "unknown_window") << kind;
  }
  win("sala").destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("sala") == nullptr; }));
  auto r = open_window(*app_, "sala", nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "window_missing");
}

TEST_F(SecondaryTest, FirstOpeningGoesBelowTheBarThenWhereTheUserLeftIt) {
  const PixelRect bar = geometry(win("main"));
  ASSERT_GT(bar.w, 0);
  ASSERT_TRUE(open_window(*app_, "agenda", nullptr).has_value());
  EXPECT_TRUE(win("agenda").is_visible());
  EXPECT_TRUE(settles_at(win("agenda"), place_below_bar(bar, 980, 680, monitor())));

  // The user moves it and closes it (hide-and-save); the next opening restores that.
  ASSERT_TRUE(win("agenda").set_size(900, 600).has_value());
  ASSERT_TRUE(win("agenda").set_position(100, 100).has_value());
  ASSERT_TRUE(settles_at(win("agenda"), PixelRect{100, 100, 900, 600}));
  windows::save_window_geometry(win("agenda"));
  win("agenda").hide();
  ASSERT_TRUE(win("agenda").set_position(700, 300).has_value());
  ASSERT_TRUE(open_window(*app_, "agenda", nullptr).has_value());
  EXPECT_TRUE(settles_at(win("agenda"), PixelRect{100, 100, 900, 600}));

  // A visible window keeps its place.
  ASSERT_TRUE(win("agenda").set_position(300, 200).has_value());
  ASSERT_TRUE(settles_at(win("agenda"), PixelRect{300, 200, 900, 600}));
  ASSERT_TRUE(open_window(*app_, "agenda", nullptr).has_value());
  ASSERT_TRUE(next_frame(win("agenda")));
  EXPECT_EQ(geometry(win("agenda")), (PixelRect{300, 200, 900, 600}));
}

TEST_F(SecondaryTest, CentredWhenThereIsNoBar) {
  win("main").destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("main") == nullptr; }));
  const PixelRect m = [&] {
    auto r = windows::window_monitor_rect(win("sala"));
    return r ? PixelRect{r->x, r->y, r->w, r->h} : PixelRect{};
  }();
  ASSERT_TRUE(open_window(*app_, "sala", nullptr).has_value());
  EXPECT_TRUE(settles_at(win("sala"), center_on_monitor(460, 640, m)));
}

TEST_F(SecondaryTest, PanelRequestReachesOnlyItsWindow) {
  ASSERT_TRUE(open_window(*app_, "sala", nullptr).has_value());
  record("sala", {"vt://panel-open"});
  record("agenda", {"vt://panel-open"});
  record("main", {"vt://panel-open"});
  const json params = json::parse(R"({"kind":"call","mode":"join","room":"abc"})");
  ASSERT_TRUE(open_window(*app_, "sala", params).has_value());  // already visible: sent all the same
  ASSERT_TRUE(pump_until([&] { return got("sala").size() == 1; }));
  EXPECT_EQ(got("sala")[0], (json::array({"vt://panel-open", params})));
  // Null params send nothing: a marker sent afterwards to every window arrives
  // with nothing before it (a page gets its events in the order they were sent).
  ASSERT_TRUE(open_window(*app_, "sala", nullptr).has_value());
  const json marker = {{"marker", true}};
  for (const char* label : {"sala", "agenda", "main"})
    ASSERT_TRUE(app_->try_emit_to(label, "vt://panel-open", to_ordered(marker)).has_value());
  const json got_marker = json::array({"vt://panel-open", marker});
  for (const char* label : {"sala", "agenda", "main"})
    ASSERT_TRUE(pump_until([&] {
      const json g = got(label);
      return !g.empty() && g.back() == got_marker;
    })) << label;
  EXPECT_EQ(got("sala"), json::array({json::array({"vt://panel-open", params}), got_marker}));
  EXPECT_EQ(got("agenda"), json::array({got_marker}));
  EXPECT_EQ(got("main"), json::array({got_marker}));
}

// A window whose page waits for its first use: nothing is loaded (nor sent to
// it) before it opens, and the first opening's request travels in the page's
// address, where the page reads its first request.
TEST_F(SecondaryTest, APageLoadedOnFirstUseTakesItsFirstRequestInItsAddress) {
  win("sala").destroy();
  ASSERT_TRUE(pump_until([&] { return app_->window("sala") == nullptr; }));
  shell::WindowConfig cfg = app_->config().windows.back();
  ASSERT_EQ(cfg.label, "sala");
  cfg.page_on_first_use = true;
  ASSERT_TRUE(app_->create_window(cfg).has_value());
  EXPECT_TRUE(win("sala").page_pending());
  EXPECT_EQ(win("sala").current_uri(), "");
  app_->emit("vt://panel-open", nullptr);  // dropped, not queued for a page that is not there

  const json params = json::parse(R"({"kind":"call","mode":"join","room":"a b&c=d","invalid":false})");
  ASSERT_TRUE(open_window(*app_, "sala", params).has_value());
  EXPECT_FALSE(win("sala").page_pending());
  ASSERT_TRUE(velmora::test::wait_loaded(win("sala")));
  const std::string uri = win("sala").current_uri();
  EXPECT_NE(uri.find("index.html?"), std::string::npos) << uri;
  for (const char* part : {"kind=call", "mode=join", "room=a%20b%26c%3Dd", "invalid=false"})
    EXPECT_NE(uri.find(part), std::string::npos) << part << " in " << uri;
  auto read = velmora::test::run_js(win("sala"), "return new URLSearchParams(location.search).get('room');");
  ASSERT_TRUE(read && read->ok);
  EXPECT_EQ(read->value, "a b&c=d");

  // Later openings send the request to the loaded page.
  record("sala", {"vt://panel-open"});
  ASSERT_TRUE(open_window(*app_, "sala", params).has_value());
  ASSERT_TRUE(pump_until([&] { return got("sala").size() == 1; }));
  EXPECT_EQ(got("sala")[0], (json::array({"vt://panel-open", params})));
}

}  // namespace
