#include "desktop/overlay/click_through.hpp"

#include "storage/appstate/state.hpp"
#include "base/common/json_read.hpp"
#include "base/runtime/thread.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/desktop_watch.hpp"
#include "desktop/windows/main_thread.hpp"

#include <gtk/gtk.h>

#include <array>
#include <cmath>
#include <chrono>
#include <thread>

namespace velmora::overlay {

namespace {

const jr::Field<HitRect> kHitRectFields[] = {
    jr::field("x", &HitRect::x, jr::read_f64, true),
    jr::field("y", &HitRect::y, jr::read_f64, true),
    jr::field("w", &HitRect::w, jr::read_f64, true),
    jr::field("h", &HitRect::h, jr::read_f64, true),
};

GtkWidget* widget_of(shell::Window& w) { return static_cast<GtkWidget*>(w.gtk_window()); }

// Wakes the resting thread when a report comes or the thread is stopped.
windows::WakeFd& nudge() {
  static auto* n = new windows::WakeFd();  // process lifetime: the thread may outlive static destruction
  return *n;
}

}  // namespace

std::expected<std::vector<HitRect>, std::string> read_hit_rects(const json& v) {
  return jr::read_list<HitRect>(v, [](const json& e) -> jr::Result<HitRect> {
    HitRect r;
    // An array must hold all four numbers: a shorter one is as bad as a longer one.
    if (e.is_array() && e.size() != 4)
      return std::unexpected(jr::invalid_length(e.size(), "struct HitRect with 4 elements"));
    auto ok = jr::read_record<HitRect>(e, "struct HitRect", kHitRectFields, r, "struct HitRect with 4 elements");
    if (!ok) return std::unexpected(ok.error());
    return r;
  });
}

void HitSlot::store(const std::vector<HitRect>& rects) {
  std::vector<HitRect> kept;
  kept.reserve(rects.size());
  for (const auto& r : rects)
    if (r.w > 0 && r.h > 0) kept.push_back(r);
  {
    std::lock_guard lock(mu_);
    rects_ = std::move(kept);
  }
  nudge().poke();
}

std::optional<std::vector<HitRect>> HitSlot::load() const {
  std::lock_guard lock(mu_);
  return rects_;
}

void HitSlot::reset() {
  {
    std::lock_guard lock(mu_);
    rects_.reset();
  }
  nudge().poke();
}

HitSlot& bar_hit_rects() {
  static HitSlot s;
  return s;
}
HitSlot& captions_hit_rects() {
  static HitSlot s;
  return s;
}
std::atomic<bool>& click_through_dirty() {
  static std::atomic<bool> f{false};
  return f;
}
void mark_click_through_dirty() {
  click_through_dirty().store(true);
  nudge().poke();
}
std::atomic<bool>& click_through_started() {
  static std::atomic<bool> f{false};
  return f;
}

std::optional<std::vector<InputRect>> input_region(const std::optional<std::vector<HitRect>>& rects) {
  if (!rects) return std::nullopt;
  std::vector<InputRect> out;
  out.reserve(rects->size());
  for (const auto& r : *rects) {
    const int x0 = static_cast<int>(std::floor(r.x)), y0 = static_cast<int>(std::floor(r.y));
    out.push_back({x0, y0, static_cast<int>(std::ceil(r.x + r.w)) - x0, static_cast<int>(std::ceil(r.y + r.h)) - y0});
  }
  return out;
}

std::optional<std::pair<double, double>> inner_position(shell::Window& w) {
  GtkWidget* widget = widget_of(w);
  GdkWindow* gdkw = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!gdkw) return std::nullopt;
  int x = 0, y = 0;
  gdk_window_get_origin(gdkw, &x, &y);
  const double s = gtk_widget_get_scale_factor(widget);
  return std::pair{x * s, y * s};
}

namespace {
// The rectangles are logical pixels from the content area's corner, which for
// these undecorated windows is the window's.
cairo_region_t* cairo_region_of(const std::vector<InputRect>& rects) {
  cairo_region_t* region = cairo_region_create();
  for (const auto& r : rects) {
    const cairo_rectangle_int_t c{r.x, r.y, r.w, r.h};
    cairo_region_union_rectangle(region, &c);
  }
  return region;
}
}  // namespace

std::expected<void, std::string> set_input_region(shell::Window& w,
                                                  const std::optional<std::vector<InputRect>>& region) {
  GtkWidget* widget = widget_of(w);
  if (!widget) return std::unexpected(std::string("window closed"));
  // The widget-level shape survives a later realize of the window; no region
  // restores the default, the whole window.
  if (region) {
    cairo_region_t* r = cairo_region_of(*region);
    gtk_widget_input_shape_combine_region(widget, r);
    cairo_region_destroy(r);
  } else {
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
  return {};
}

namespace {
// Without a compositing manager the window system shows a transparent window's
// transparent pixels as they are, black: the bar's margin, or the captions
// column's empty part, would hide what lies under it (the header of the window
// the bar is docked to). There the window is cut to the rectangles its page
// reports, so only what the page draws covers the desktop; with a compositing
// manager, or before the page has reported, the window keeps its whole shape.
// Main thread only.
struct VisibleShape {
  const void* widget = nullptr;  // the window the shape was given to
  std::optional<std::vector<HitRect>> rects;
};
void fit_visible_shape(shell::Window& w, const HitSlot& slot, VisibleShape& applied) {
  GtkWidget* widget = widget_of(w);
  if (!widget) return;
  std::optional<std::vector<HitRect>> rects = slot.load();
  if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) rects.reset();
  if (applied.widget == widget && applied.rects == rects) return;
  if (!rects) {
    if (applied.widget == widget && applied.rects) gtk_widget_shape_combine_region(widget, nullptr);
  } else {
    cairo_region_t* region = cairo_region_of(*input_region(rects));
    gtk_widget_shape_combine_region(widget, region);
    cairo_region_destroy(region);
  }
  // The toolkit sends a window's new shape to the X server only when it next
  // paints the window. A card that shrank repaints nothing outside its new
  // box, so the old shape stayed until the next caption, a band of the window
  // above the card: the window is marked for a repaint, whose frame sends it.
  if (GdkWindow* gw = gtk_widget_get_window(widget)) gdk_window_invalidate_rect(gw, nullptr, FALSE);
  applied = {widget, std::move(rects)};
}

// The window's input region as its page last reported it, given when it is
// new or the window is. Main thread only.
void fit_input_region(shell::Window& w, const HitSlot& slot, ClickThroughState::Applied& applied, bool afresh) {
  const void* widget = widget_of(w);
  if (!widget) return;
  auto region = input_region(slot.load());
  if (!afresh && applied.widget == widget && applied.region == region) return;
  if (set_input_region(w, region).has_value()) applied = {widget, std::move(region)};
}

// A whole round on the main thread, from the state the last round left.
ClickThroughState round_here(shell::Shell& app, ClickThroughState state, bool dirty) {
  if (auto* w = app.window("captions")) {
    static VisibleShape captions_shape;
    fit_visible_shape(*w, captions_hit_rects(), captions_shape);
    // A window created again may have the old one's address.
    fit_input_region(*w, captions_hit_rects(), state.captions, dirty);
  } else {
    state.captions = {};
  }
  if (auto* w = app.window("main")) {
    static VisibleShape bar_shape;
    fit_visible_shape(*w, bar_hit_rects(), bar_shape);
    fit_input_region(*w, bar_hit_rects(), state.bar, false);
  }
  return state;
}
}  // namespace

void click_through_round(shell::Shell& app, ClickThroughState& state) {
  const bool dirty = click_through_dirty().exchange(false);
  // One trip to the main thread per round: every trip wakes the main loop.
  auto next = windows::on_main(app, [&app, before = state, dirty] { return round_here(app, before, dirty); });
  if (next) {
    state = *next;
  } else {
    // No answer (the application is quitting): the captions are given their region afresh later.
    state.captions = {};
  }
}

namespace {

constexpr auto kRound = std::chrono::milliseconds(25);
// Quiet rounds before the thread rests.
constexpr int kQuietRoundsBeforeRest = 60;  // 1.5 s

}  // namespace

struct ClickThrough::Impl {
  Impl(shell::Shell& a, std::chrono::milliseconds s) : app(a), safety_round(s) {}
  shell::Shell& app;
  const std::chrono::milliseconds safety_round;
  std::atomic<bool> stop{false};
  std::atomic<bool> resting{false};
  runtime::NamedThread thread;

  bool stopping() const { return stop.load() || app::quit_requested().load(); }

  void run(const std::string& display_name) {
    // Without a watch of its own the thread cannot tell when windows change,
    // so it never rests.
    auto watch = windows::DesktopWatch::open(display_name);
    ClickThroughState state;
    int quiet = 0;
    while (!stopping()) {
      const bool rest = watch && quiet >= kQuietRoundsBeforeRest;
      resting.store(rest);
      if (rest) {
        watch->wait(safety_round, nudge().fd());
      } else {
        std::this_thread::sleep_for(kRound);
      }
      if (stopping()) break;
      const bool moved = watch && watch->drain();
      const bool nudged = nudge().drain();
      const ClickThroughState before = state;
      click_through_round(app, state);
      const bool changed = state != before;
      if (moved || nudged || changed) quiet = 0;
      else if (quiet < kQuietRoundsBeforeRest) ++quiet;
    }
  }
};

ClickThrough::ClickThrough(shell::Shell& app, std::chrono::milliseconds safety_round)
    : impl_(std::make_unique<Impl>(app, safety_round)) {
  Impl* im = impl_.get();
  auto t = runtime::spawn_thread("bar-hit", [im, display = windows::x_display_name()] { im->run(display); });
  if (t) impl_->thread = std::move(*t);
}

ClickThrough::~ClickThrough() { stop(); }

bool ClickThrough::resting() const { return impl_ && impl_->resting.load(); }

void ClickThrough::stop() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stop.store(true);
  nudge().poke();  // a resting thread wakes at once
  // The thread may be waiting for an answer from the main loop: keep it turning
  // when the stop comes from the main thread.
  if (impl_->app.on_main_thread()) {
    while (!impl_->thread.finished()) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  impl_->thread.join();
}

void spawn_click_through(shell::Shell& app) {
  if (click_through_started().exchange(true)) return;
  // Lives for the life of the process, as the windows it watches do.
  static ClickThrough* instance = nullptr;
  instance = new ClickThrough(app);
  (void)instance;
}

}  // namespace velmora::overlay
