#include "desktop/overlay/captions.hpp"

#include "storage/appstate/state.hpp"
#include "base/log/log.hpp"
#include "desktop/overlay/click_through.hpp"
#include "desktop/overlay/phase.hpp"
#include "storage/settings/store.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/main_thread.hpp"
#include "desktop/windows/geometry.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace velmora::overlay {

namespace {

std::shared_ptr<spdlog::logger> log() { return module_logger("overlay"); }

PixelRect to_pixels(const windows::MonitorRect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace

std::optional<std::vector<PixelRect>> all_work_areas() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  std::vector<PixelRect> out;
  const int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    if (!m) continue;
    const std::int64_t s = std::max(1, gdk_monitor_get_scale_factor(m));
    GdkRectangle wa;
    gdk_monitor_get_workarea(m, &wa);
    out.push_back({wa.x * s, wa.y * s, wa.width * s, wa.height * s});
  }
  return out;
}

std::expected<void, std::string> set_caption_layout(shell::Shell& app, std::string_view requested) {
  const std::string mode = normalize_caption_mode(requested);
  if (log()->should_log(spdlog::level::info)) log()->info("set_caption_layout: {}", mode);

  // Signed out (or in the first-run set-up) the sign-in window stands alone: a
  // layout asked for meanwhile (the bar's page loading again) takes no window;
  // the sign-in's "ready" lays out the stored mode.
  if (mode == "island" || sign_in_phase(current_phase(app))) {
    windows::on_main(app, [&app] {
      if (auto* w = app.window("captions")) w->destroy();
      return true;
    });
    return {};
  }

  // The bar's monitor (else the primary one) and every work area, read together.
  struct Place {
    bool bar = false;
    std::optional<windows::MonitorInfo> monitor;
    std::optional<std::vector<PixelRect>> areas;
  };
  auto place = windows::on_main(app, [&app] {
    Place p;
    auto* bar = app.window("main");
    if (!bar) return p;
    p.bar = true;
    p.monitor = windows::window_monitor(*bar);
    if (!p.monitor) p.monitor = windows::primary_monitor();
    p.areas = all_work_areas();
    return p;
  });
  if (!place || !place->bar) return std::unexpected(std::string("no_bar"));
  if (!place->monitor) return std::unexpected(std::string("no_monitor"));

  std::optional<Rect> saved;
  if (mode == "free") saved = load_settings(app).captionFree;
  const PixelRect r = caption_layout_rect(mode, to_pixels(place->monitor->work_area), place->monitor->scale, saved,
                                          place->areas.value_or(std::vector<PixelRect>{}));

  auto done = windows::on_main(app, [&app, mode, r]() -> std::expected<void, std::string> {
    auto* w = app.window("captions");
    if (!w) {
      shell::WindowConfig cfg;
      cfg.label = "captions";
      cfg.url = "captions.html";
      cfg.title = "Legendas — Velmora";
      cfg.visible = false;
      cfg.transparent = true;
      cfg.decorations = false;
      cfg.always_on_top = true;
      cfg.resizable = false;
      cfg.focus = false;
      cfg.skip_taskbar = true;
      auto created = app.create_window(cfg);
      if (!created) return std::unexpected("captions window: " + created.error());
      w = *created;
      // A new window lets clicks through until its view reports its rectangles.
      captions_hit_rects().store({});
      mark_click_through_dirty();
    }
    auto* gw = GTK_WINDOW(w->gtk_window());
    const bool free = mode == "free";
    if (gw) {
      gtk_window_set_resizable(gw, free);
      // The shell pins a fixed window's size with a size request; a free box
      // must be able to shrink down to its own minimum instead.
      gtk_widget_set_size_request(GTK_WIDGET(gw), -1, -1);
      if (free) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(kFreeMinWidth);
        hints.min_height = static_cast<int>(kFreeMinHeight);
        gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
      } else {
        gtk_window_set_geometry_hints(gw, nullptr, nullptr, static_cast<GdkWindowHints>(0));
      }
    }
    const double s = w->scale_factor() > 0 ? w->scale_factor() : 1.0;
    (void)w->set_size(static_cast<double>(r.w) / s, static_cast<double>(r.h) / s);
    (void)w->set_position(static_cast<int>(r.x), static_cast<int>(r.y));
    w->show();
    // The bar stays above the captions: where it stands over the column (a
    // small screen, or a bar moved there) its controls must stay in sight.
    if (auto* bar = app.window("main"); bar && bar->is_visible())
      if (GdkWindow* bw = gtk_widget_get_window(static_cast<GtkWidget*>(bar->gtk_window()))) gdk_window_raise(bw);
    return {};
  });
  if (!done) return {};  // the application is going away
  if (!*done) return std::unexpected(done->error());
  app.emit_to("captions", "vt://caption-mode", ojson(mode));
  return {};
}

void restore_caption_window(shell::Shell& app) {
  const std::string mode = normalize_caption_mode(load_settings(app).captionMode);
  if (mode == "island") return;
  const bool missing = windows::on_main(app, [&app] { return app.window("captions") == nullptr; }).value_or(false);
  if (!missing) return;
  if (auto r = set_caption_layout(app, mode); !r) log()->warn("captions after sign-in: {}", r.error());
}

void save_captions_free_bounds(shell::Shell& app, std::uint64_t generation) {
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  if (app::captions_move_generation().load() != generation) return;  // a newer move does the work
  using Frame = std::optional<shell::Window::OuterBounds>;
  auto read = windows::on_main(app, [&app]() -> Frame {
    auto* w = app.window("captions");
    if (!w) return std::nullopt;
    auto f = w->outer_bounds();
    if (!f) return std::nullopt;
    return *f;
  });
  if (!read || !*read) return;
  const auto f = **read;
  if (f.width < 0 || f.height < 0) return;
  const Rect bounds{f.x, f.y, static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)};
  SettingsHold held;
  if (!held) {
    log()->warn("captions free bounds: {}", held.error());
    return;
  }
  Settings s = load_settings(app);
  if (s.captionMode != "free" || s.captionFree == bounds) return;
  s.captionFree = bounds;
  if (auto r = store_settings(app, s); !r) log()->warn("captions free bounds: {}", r.error());
}

}  // namespace velmora::overlay
