#pragma once
// Building the tray once at start-up, and what the user's picks in its menu do.
// Menu picks and icon events arrive on the main thread; anything slow goes to
// the blocking pool or to a thread of its own.
#include "desktop/shell/shell.hpp"
#include "desktop/tray/indicator.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::tray {

// What the tray calls in the application around it (set once at start-up;
// tests replace it). An empty member is skipped.
struct TrayHost {
  // The bar when the views are ready, else the sign-in window.
  std::function<void(shell::Shell&)> show_main_window;
  std::function<void(shell::Shell&)> show_login_window;
  // The settings panel in the bar when the views are ready, else the settings window.
  std::function<void(shell::Shell&)> open_settings_panel;
  // Stops a running translation or starts one (blocking).
  std::function<void(shell::Shell&)> start_from_tray;
  // Hands work to the blocking pool (the run time's pool when empty).
  std::function<void(std::function<void()>)> run_blocking;
  // The sign-out's body, on the blocking pool: asks with `ask` (blocking) and signs out on a
  // confirmation; ok_label is the confirming button's text.
  std::function<void(shell::Shell&, const std::function<shell::DialogAnswer()>& ask,
                     const std::optional<std::string>& ok_label)>
      confirm_sign_out;
};

void set_tray_host(TrayHost host);
TrayHost tray_host();

// The menu from top to bottom (none = separator).
std::vector<std::optional<TrayItem>> tray_menu_order();

// Builds the indicator with the built-in texts of the system language, tone
// off, tooltip off and the two handlers, and stores the Tray record. The slot
// must have been registered (manage_tray). Main thread.
std::expected<void, std::string> build_tray(shell::Shell& app, const TrayIndicatorFactory& make_indicator,
                                            std::function<double()> scale_factor);

// The handlers (main thread). Unknown ids and other icon events are ignored.
void on_tray_menu(shell::Shell& app, std::string_view id);
void on_tray_icon_event(shell::Shell& app, const TrayIconEvent& event);

// Brings the bar (or the sign-in window) forward and, when ready, opens its dialer.
void open_phone_panel(shell::Shell& app);

}  // namespace velmora::tray
