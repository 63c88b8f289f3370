#pragma once
// The configurations of the application's static windows that other programs
// reuse (the bar's CPU benchmark opens the bar as the application does).
#include "desktop/shell/shell.hpp"

#include <string>

namespace velmora::app {

// A static window of the application: label, page, title and size, dark theme.
shell::WindowConfig static_window(std::string label, std::string url, std::string title, double w, double h);

// The bar ("main"): small, undecorated, transparent, above the others, off the taskbar.
shell::WindowConfig bar_window_config();

}  // namespace velmora::app
