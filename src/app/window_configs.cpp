/*
 * Fills in window descriptions as plain values; no window opens here. The bar starts from the same
 * base as the other static windows and then overrides it, so a change to that base reaches the bar
 * too.
 */
#include "app/window_configs.hpp"

#include <utility>

namespace velmora::app {

shell::WindowConfig static_window(std::string label, std::string url, std::string title, double w, double h) {
  shell::WindowConfig c;
  c.label = std::move(label);
  c.url = std::move(url);
  c.title = std::move(title);
  c.width = w;
  c.height = h;
  c.theme = "Dark";
  return c;
}

shell::WindowConfig bar_window_config() {
  auto main = static_window("main", "index.html", "Velmora", 190, 101);
  main.resizable = main.maximizable = main.minimizable = false;
  main.decorations = false;
  main.transparent = true;
  main.always_on_top = true;
  main.skip_taskbar = true;
  main.shadow = false;
  return main;
}

}  // namespace velmora::app
