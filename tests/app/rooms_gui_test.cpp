// Rooms and captions in the real application: every module wired as the
// executable wires it, the real pages in real web views under Xvfb, the private
// sound server, the demo back end and the stand-in translation server program.
//
// A signed-in user gets a room link from a second launch of the program; the
// bar shows the join step with the link's languages and nothing starts until
// the user confirms; one confirmation joins (the server receives the room
// hello), leaving ends the room's session; the tray's "New meeting…" creates a
// room this user hosts. The caption-mode control set to
// "free" shows the captions in their own window, moved and resized from its
// card with the real pointer. The meeting window takes only the meeting site's
// addresses, and its page has no bridge.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/focus.hpp"
#include "app/lifecycle.hpp"
#include "support/app/app_process.hpp"
#include "app/startup.hpp"
#include "support/desktop/window_picture.hpp"
#include "app/wiring.hpp"
#include "desktop/overlay/click_through.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "desktop/tray/menu.hpp"
#include "desktop/windows/bar.hpp"
#include "engine/engine.hpp"
#include "support/loopback/http_server.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

namespace fs = std::filesystem;

constexpr const char* kRoom = "abc-defg-hij";
constexpr const char* kLink = "velmora://sala/abc-defg-hij?hear=en&speak=pt&go=1";

// The room lane says who is there and, once the test gives its go-ahead (a
// file), what Hanna said, so the card shows people and a caption still fresh.
json room_standin_script(const fs::path& go_caption) {
  json roster = {{"type", "roster"},
                 {"participants", json::array({{{"participant_id", "p-hanna"},
                                                {"display_name", "Hanna Weber"},
                                                {"speaks", "de"},
                                                {"hears", "de"},
                                                {"owner", true}}})},
                 {"langs", json::array({"de", "en"})},
                 {"listeners", 0}};
  json caption = {{"type", "caption"},
                  {"speaker", "p-hanna"},
                  {"display_name", "Hanna Weber"},
                  {"final", true},
                  {"seq", 1},
                  {"src_lang", "de"},
                  {"lang", "en"},
                  {"src", "Guten Morgen!"},
                  {"text", "Good morning!"}};
  return {{"lanes",
           {{"room", json::array({{{"send", roster}}, {{"wait_file", go_caption.string()}}, {{"send", caption}}})}}}};
}

void xdotool(const std::string& args) { test::run_capture("xdotool " + args + " 2>&1"); }

// Whether the window takes the pointer now (its input shape is not empty).
bool takes_pointer(shell::Window& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  if (!gw) return false;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(dpy, GDK_WINDOW_XID(gw), ShapeInput, &count, &ordering);
  if (r) XFree(r);
  return count > 0;
}

// Whether the toolkit is moving or resizing a window for the user. Without a
// window manager GTK does it itself: while the button is held it keeps a small
// input-only window of its own at (-100, -100) that holds the pointer grab.
// (Widgets such as the clipboard's owner keep windows there too, but those
// belong to a widget.)
bool window_drag_active() {
  GList* list = gdk_screen_get_toplevel_windows(gdk_screen_get_default());
  bool found = false;
  for (GList* i = list; i; i = i->next) {
    auto* w = GDK_WINDOW(i->data);
    if (gdk_window_is_destroyed(w) || gdk_window_get_window_type(w) != GDK_WINDOW_TEMP) continue;
    gpointer owner = nullptr;
    gdk_window_get_user_data(w, &owner);
    int x = 0, y = 0;
    gdk_window_get_position(w, &x, &y);
    if (!owner && x == -100 && y == -100) found = true;
  }
  g_list_free(list);
  return found;
}

class Rooms : public test::InProcessAppSuite {
 protected:
  static std::mutex sizes_mu_;
  static json last_size_;  // the last set_bar_size arguments

  static void SetUpTestSuite() {
    // The island stays open once a caption opened it ("Never" of the bar's
    // collapse setting): otherwise it closes 5 s after the room's caption, and
    // on a loaded machine that fell among the presses on its caption-mode
    // control, which it takes away with it.
    start_suite({.standin = room_standin_script(go_caption()),
                 .env = {.settings = {{"onboardingDone", true}, {"barAutoCollapseS", 0}}},
                 .app = {.observe = note_bar_size, .before_windows = claim_instance}});
  }
  static void note_bar_size(const shell::Invocation& inv) {
    if (inv.command != "set_bar_size") return;
    std::lock_guard lock(sizes_mu_);
    last_size_ = inv.args;
  }
  // This process is the running instance: a second launch hands its link over.
  static bool claim_instance(shell::Shell& app) {
    if (!app.claim_single_instance({"velmora"})) return false;
    app.on_second_instance = [&app](std::vector<std::string> args, std::string cwd) {
      app::on_second_instance(app, args, cwd);
    };
    return true;
  }

  void SetUp() override { require_app(); }

  static fs::path go_caption() { return home() / "go-caption"; }
  static json state() { return eval("main", "return await __VELMORA__.invoke('get_state', {})"); }
  // The bar's window has the size its page last asked for, and the page drew its next frame.
  static void bar_settled() {
    pump_until([] {
      json asked;
      {
        std::lock_guard lock(sizes_mu_);
        asked = last_size_;
      }
      auto size = win("main").outer_size();
      if (!asked.is_object() || !size) return false;
      auto [w, h] = windows::clamp_bar_size(asked.value("width", 0.0), asked.value("height", 0.0));
      const double scale = win("main").scale_factor();
      return size->first == static_cast<int>(w * scale) && size->second == static_cast<int>(h * scale);
    });
    run_js(win("main"), "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  }
  // Saves what the window shows once the screen has caught up with the page:
  // the window has the page's size and two grabs a frame apart agree.
  static void picture(const char* label, const std::string& name) {
    if (std::string(label) == "main") bar_settled();
    shell::Window& w = win(label);
    test::Picture p, before;
    pump_until([&] {
      run_js(w, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
      p = test::grab(w);
      json page = eval(label, "return [innerWidth, innerHeight]");
      const double scale = w.scale_factor();
      const bool sized = page.is_array() && p.width == static_cast<int>(page[0].get<double>() * scale) &&
                         p.height == static_cast<int>(page[1].get<double>() * scale);
      const bool steady = sized && p.painted() && p.rgb == before.rgb;
      before = p;
      return steady;
    });
    test::save_picture(p, home(), name);
  }
};

std::mutex Rooms::sizes_mu_;
json Rooms::last_size_;

TEST_F(Rooms, ALinkOpensTheJoinStepOneConfirmationJoinsLeavingEndsItAndCaptionsGoFree) {
  // The demo sign-in; the bar shows.
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());

  // A second launch with the room link hands it over and ends.
  test::TempDir other;
  test::AppProcess second(other.path(), {kLink});
  ASSERT_EQ(second.wait_exit(std::chrono::seconds(60)), 0) << second.output();

  // The bar shows the join step with the link's room and languages, and nothing started.
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-sala-entry=join]')", is_true), true)
      << standin_->all();
  EXPECT_EQ(eval("main", "return document.querySelector('[data-sala-code]').value"), kRoom);
  EXPECT_EQ(eval("main",
                 "return [...document.querySelectorAll('[data-sala-entry] [data-lang-field]')]"
                 ".map(e => e.dataset.langField)"),
            json::array({"pt", "en"}));
  EXPECT_EQ(state().value("status", ""), "idle");
  EXPECT_TRUE(standin_->events("connection").empty()) << standin_->all();
  picture("main", "rooms-join-step");

  // One confirmation joins: the server receives the room's hello with the link's languages.
  ASSERT_EQ(eval("main", press("[data-sala-primary=join]")), true);
  ASSERT_TRUE(pump_until([&] { return !hellos("room").empty(); }, std::chrono::seconds(60))) << standin_->all();
  const json hello = hellos("room").front();
  EXPECT_EQ(hello.value("room", ""), kRoom);
  EXPECT_EQ(hello.value("hears", ""), "en");
  EXPECT_EQ(hello.value("speaks", ""), "pt");
  EXPECT_EQ(hello.value("role", ""), "participant");
  EXPECT_FALSE(hello.value("owner", false));

  // The island shows the room, its people and Hanna's caption in the heard language.
  EXPECT_EQ(wait_for("main", "return document.querySelector('[data-sala-card]')?.dataset.room ?? null",
                     [](const json& v) { return v == kRoom; }),
            kRoom);
  EXPECT_EQ(
      wait_for("main", "return document.querySelector('[data-sala-card]')?.textContent.includes('Hanna')", is_true),
      true);
  std::ofstream(go_caption()) << "go\n";
  json caption = wait_for(
      "main", "return document.querySelector('[data-sala-captions]')?.textContent ?? ''",
      [](const json& v) { return v.is_string() && v.get<std::string>().find("Good morning!") != std::string::npos; });
  EXPECT_NE(caption.get<std::string>().find("Guten Morgen!"), std::string::npos) << caption;
  EXPECT_EQ(eval("main", "return !!document.querySelector('[data-sala-entry]')"), false);
  picture("main", "rooms-in-room");

  // Leaving from the status chip ends the room's session.
  ASSERT_EQ(eval("main", press("button[data-state-chip]")), true);
  EXPECT_TRUE(pump_until([&] { return !standin_->events("closed").empty(); }, std::chrono::seconds(30)))
      << standin_->all();
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");
  EXPECT_EQ(
      wait_for("main", "return !!document.querySelector('[data-sala-card]')", [](const json& v) { return v == false; }),
      false);

  // The tray's "New meeting…" opens the entry; a room for the call that is
  // already open starts at once, hosted by this user.
  tray::on_tray_menu(*app_, "create-room");
  ASSERT_EQ(wait_for("main", "return !!document.querySelector('[data-sala-entry=create]')", is_true), true);
  ASSERT_EQ(eval("main", press("[data-choice=call] input")), true);
  ASSERT_EQ(wait_for("main", press("[data-sala-primary=call]"), is_true), true);
  // One Escape right after the confirmation closes the island, and the room
  // arriving (a moment later: the engine starts first) leaves it closed.
  ASSERT_EQ(eval("main", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;"), true);
  ASSERT_TRUE(pump_until([&] { return hellos("room").size() >= 2; }, std::chrono::seconds(60))) << standin_->all();
  const json hosted = hellos("room").back();
  EXPECT_TRUE(hosted.value("owner", false)) << hosted;
  EXPECT_EQ(hosted.value("role", ""), "participant");
  const std::string created = hosted.value("room", "");
  EXPECT_NE(created, kRoom);
  ASSERT_EQ(
      wait_for("main", "return !!document.querySelector('[data-island][data-view=compact] [data-sala-pill]')", is_true),
      true);
  bar_settled();
  EXPECT_EQ(eval("main", "return document.querySelector('[data-island]').dataset.view"), "compact");
  // A click on the room's pill, with the real pointer, opens the island on the room.
  {
    // The pill's centre is read again at each look: the island's column may
    // still move it (a card coming or going) until the shape has caught up.
    json c;
    ASSERT_TRUE(pump_until([&] {
      c = eval("main",
               "const b = document.querySelector('[data-sala-pill]')?.getBoundingClientRect();"
               "return b ? [b.x + b.width / 2, b.y + b.height / 2] : null;");
      if (!c.is_array()) return false;
      const auto rects = overlay::bar_hit_rects().load();
      const double x = c[0].get<double>(), y = c[1].get<double>();
      for (const auto& r : rects.value_or(std::vector<overlay::HitRect>{}))
        if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return takes_pointer(win("main"));
      return false;
    })) << c;
    const auto origin = overlay::inner_position(win("main"));
    ASSERT_TRUE(origin.has_value());
    const double scale = win("main").scale_factor();
    xdotool("mousemove " + std::to_string(static_cast<int>(origin->first + c[0].get<double>() * scale)) + " " +
            std::to_string(static_cast<int>(origin->second + c[1].get<double>() * scale)) + " click 1");
  }
  EXPECT_EQ(wait_for("main", "return document.querySelector('[data-sala-card]')?.dataset.room ?? null",
                     [&](const json& v) { return v == created; }),
            created);
  picture("main", "rooms-hosted");
  ASSERT_EQ(eval("main", press("button[data-state-chip]")), true);
  EXPECT_TRUE(pump_until([&] { return standin_->events("closed").size() >= 2; }, std::chrono::seconds(30)))
      << standin_->all();
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");

  picture("main", "rooms-after-leave");
  // The caption-mode control: island, left, below, free. In "free" the captions have their own window.
  for (const char* mode : {"left", "below", "free"}) {
    ASSERT_EQ(eval("main", press("[data-caption-mode-button]")), true) << mode;
    ASSERT_EQ(wait_for("main", "return document.querySelector('[data-caption-mode-button]')?.dataset.captionModeButton",
                       [&](const json& v) { return v == mode; }),
              mode);
  }
  ASSERT_TRUE(pump_until([&] {
    auto* w = app_->window("captions");
    return w && w->gtk_window() && w->is_visible();
  })) << "no captions window";
  shell::Window& cap = win("captions");
  ASSERT_TRUE(test::wait_loaded(cap));
  ASSERT_EQ(wait_for("captions", "return !!document.querySelector('[data-captions=free]')", is_true), true);
  ASSERT_TRUE(pump_until([] { return overlay::captions_hit_rects().load().has_value(); }));
  picture("captions", "rooms-captions-free");

  auto origin = [&] { return overlay::inner_position(cap); };
  // The release ends the drag; the toolkit forgets its grab at the next pointer event.
  auto release = [&] {
    xdotool("mouseup 1");
    return pump_until([] { return !window_drag_active(); });
  };
  auto size = [&] { return cap.outer_size(); };
  ASSERT_TRUE(origin() && size());
  const auto [x0, y0] = *origin();
  const auto [w0, h0] = *size();
  const double scale = cap.scale_factor();

  // A press on the card moves the window with the pointer.
  const int px = static_cast<int>(x0 + 60 * scale), py = static_cast<int>(y0 + 40 * scale);
  xdotool("mousemove " + std::to_string(px) + " " + std::to_string(py));
  ASSERT_TRUE(pump_until([&] { return takes_pointer(cap); })) << "the card does not take the pointer";
  xdotool("mousedown 1");
  ASSERT_TRUE(pump_until(window_drag_active)) << "the press did not start a move";
  xdotool("mousemove " + std::to_string(px + 120) + " " + std::to_string(py + 70));
  EXPECT_TRUE(pump_until([&] {
    auto o = origin();
    return o && std::abs(o->first - (x0 + 120)) <= 2 && std::abs(o->second - (y0 + 70)) <= 2;
  })) << "the window did not follow the pointer: at "
      << origin()->first << "," << origin()->second;
  ASSERT_TRUE(release()) << "the move did not end";
  const auto [x1, y1] = *origin();

  // A press on the grip in the card's bottom corner resizes it (the card is
  // inset 8 px, the 12 px grip 5 px from its edges: its centre is 19 px in).
  const int gx = static_cast<int>(x1 + w0 - 19 * scale), gy = static_cast<int>(y1 + h0 - 19 * scale);
  xdotool("mousemove " + std::to_string(gx) + " " + std::to_string(gy));
  ASSERT_TRUE(pump_until([&] { return takes_pointer(cap); }));
  xdotool("mousedown 1");
  ASSERT_TRUE(pump_until(window_drag_active)) << "the grip did not start a resize";
  xdotool("mousemove " + std::to_string(gx + 90) + " " + std::to_string(gy + 60));
  EXPECT_TRUE(pump_until([&] {
    auto s = size();
    return s && s->first >= w0 + 80 && s->second >= h0 + 50;
  })) << "the window did not grow";
  ASSERT_TRUE(release()) << "the resize did not end";
  const auto [x2, y2] = *origin();
  EXPECT_EQ(std::make_pair(x2, y2), std::make_pair(x1, y1)) << "resizing from the grip moved the window";
  // The free window's bounds are kept as the setting captionFree ([x, y, w, h], physical pixels).
  const auto [w2, h2] = *size();
  json free =
      wait_for("main", "return (await __VELMORA__.invoke('get_settings', {})).captionFree ?? null",
               [&](const json& v) { return v.is_array() && v.size() == 4 && std::abs(v[2].get<double>() - w2) <= 2; });
  ASSERT_TRUE(free.is_array() && free.size() == 4) << free;
  EXPECT_NEAR(free[3].get<double>(), h2, 2) << free;
  picture("captions", "rooms-captions-free-moved");
}

TEST_F(Rooms, TheMeetingWindowTakesOnlyTheMeetingSiteAndItsPageHasNoBridge) {
  // An address outside the allowed list is refused, and no window opens.
  for (const char* url :
       {"https://rooms.evil.test/abc-defg-hij", "http://evil.test/abc-defg-hij", "javascript:alert(1)"}) {
    auto r = run_js(
        win("main"),
        std::string("return await __VELMORA__.invoke('open_meeting', {room: 'abc-defg-hij', url: '") + url + "'})");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok) << url;
    EXPECT_EQ(r->value, "invalid_meeting") << url;
  }
  EXPECT_EQ(app_->window("meeting"), nullptr);

  // A page of the local rooms site opens; it has no bridge to the application.
  test::HttpServer site;
  site.route("GET", "/abc-defg-hij", [](const test::HttpRequest&) {
    test::HttpResponse r;
    r.content_type = "text/html; charset=utf-8";
    r.body = "<!doctype html><title>Room</title><body>room</body>";
    return r;
  });
  auto opened = run_js(win("main"), "return await __VELMORA__.invoke('open_meeting', {room: 'abc-defg-hij', url: '" +
                                        site.base_url() + "/abc-defg-hij?embed=app'})");
  ASSERT_TRUE(opened && opened->ok) << (opened ? opened->value.dump() : "");
  ASSERT_TRUE(pump_until([&] {
    auto* w = app_->window("meeting");
    return w && w->gtk_window() && w->is_visible();
  }));
  ASSERT_TRUE(test::wait_loaded(win("meeting")));
  auto bridge = run_js(win("meeting"), "return typeof window.__VELMORA__");
  ASSERT_TRUE(bridge && bridge->ok);
  EXPECT_EQ(bridge->value, "undefined");
  auto closed = run_js(win("main"), "return await __VELMORA__.invoke('close_meeting', {})");
  EXPECT_TRUE(closed && closed->ok);
}

}  // namespace
