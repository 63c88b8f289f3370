#include "desktop/overlay/secondary.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/main_thread.hpp"
#include "desktop/windows/geometry.hpp"

#include <cctype>

namespace velmora::overlay {

namespace {

PixelRect monitor_pixels(const windows::MonitorRect& r) { return {r.x, r.y, r.w, r.h}; }

bool known_kind(std::string_view kind) {
  for (const char* k : kSecondaryKinds)
    if (kind == k) return true;
  return false;
}

double scale_of(const shell::Window& w) {
  const double s = w.scale_factor();
  return s > 0 ? s : 1.0;
}

// Size (physical pixels, the shell takes logical ones) and then position.
void set_bounds(shell::Window& w, const PixelRect& r) {
  const double s = scale_of(w);
  (void)w.set_size(static_cast<double>(r.w) / s, static_cast<double>(r.h) / s);
  (void)w.set_position(static_cast<int>(r.x), static_cast<int>(r.y));
}

// Where a window without saved bounds goes: below the bar when the bar can be
// read, else centred on the monitor.
void default_placement(shell::Shell& app, shell::Window& w, std::string_view kind,
                       const windows::MonitorRect& monitor) {
  const auto size = wanted_size(*secondary_default_size(kind), scale_of(w));
  const PixelRect m = monitor_pixels(monitor);
  std::optional<PixelRect> bar;
  if (auto* b = app.window("main")) {
    if (auto f = b->outer_bounds()) bar = PixelRect{f->x, f->y, f->width, f->height};
  }
  set_bounds(w,
             bar ? place_below_bar(*bar, size.first, size.second, m) : center_on_monitor(size.first, size.second, m));
}

// The request as a page address's query: a page opened for the first time
// reads its first request there (an event sent while it loads would be lost).
std::string request_query(const json& params) {
  std::string q;
  if (!params.is_object()) return q;
  for (const auto& [name, v] : params.items()) {
    const std::string key = name;
    std::string text;
    if (v.is_string()) text = v.get<std::string>();
    else if (v.is_boolean() || v.is_number()) text = v.dump();
    else continue;
    if (!q.empty()) q += '&';
    for (const std::string* part : std::initializer_list<const std::string*>{&key, &text}) {
      for (unsigned char c : *part) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
          q += static_cast<char>(c);
        } else {
          static constexpr char kHex[] = "0123456789ABCDEF";
          q += '%';
          q += kHex[c >> 4];
          q += kHex[c & 15];
        }
      }
      if (part == &key) q += '=';
    }
  }
  return q;
}

}  // namespace

std::expected<void, std::string> open_window(shell::Shell& app, const std::string& kind, const json& params) {
  if (!known_kind(kind)) return std::unexpected(std::string("unknown_window"));
  enum Opened { missing, shown, loaded_with_request };
  auto done = windows::on_main(app, [&app, kind, query = request_query(params)]() -> Opened {
    auto* w = app.window(kind);
    if (!w) return missing;
    const bool first_load = w->page_pending();
    if (first_load) w->load_page(query);
    if (!w->is_visible()) {
      // Only the first opening after the window was hidden places it; a
      // visible window keeps where the user has it.
      auto monitor = windows::window_monitor_rect(*w);
      auto saved = windows::load_window_bounds(app, kind);
      if (saved && monitor) {
        windows::apply_window_bounds(*w, *saved, *monitor);
      } else if (saved) {
        const double s = scale_of(*w);  // saved as the frame's size
        (void)w->set_outer_size(static_cast<double>(saved->w) / s, static_cast<double>(saved->h) / s);
        (void)w->set_position(saved->x, saved->y);
        if (saved->maximized) windows::maximize_window(*w);
      } else if (monitor) {
        default_placement(app, *w, kind, *monitor);
      }
    }
    w->show();
    w->unminimize();
    w->set_focus();
    return first_load ? loaded_with_request : shown;
  });
  if (!done) return {};  // the application is going away
  if (*done == missing) return std::unexpected(std::string("window_missing"));
  if (!params.is_null() && *done == shown) (void)app.try_emit_to(kind, "vt://panel-open", to_ordered(params));
  return {};
}

}  // namespace velmora::overlay
