#pragma once
// The desktop's tray on the status-notifier indicator library (it falls back
// to an XEmbed status icon when no notifier host runs) with a GTK menu.
//
// The library takes icons by name from a theme folder, not as pixels, so each
// drawn picture is written as a PNG into a private folder under the user's
// runtime directory and shown under a new name: notifier hosts cache icons by
// name and would keep showing the old picture if a file changed under the
// same name. The two newest files are kept (a host may still be reading the
// previous one); the folder goes with the indicator.
#include "desktop/shell/shell.hpp"
#include "desktop/tray/indicator.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace velmora::tray {

// Builds the indicator and its menu (main thread, GTK initialised).
std::expected<std::shared_ptr<TrayIndicator>, std::string> create_appindicator_tray(TrayBuildParams params);

// What a test can read back from the real indicator (main thread).
struct AppIndicatorView {
  std::filesystem::path icon_file;  // the PNG in use
  std::string icon_name;
  std::string title;                       // the tooltip text as the notifier carries it
  void* item_widget[kTrayItemCount] = {};  // GtkMenuItem* per TrayItem
  void* menu = nullptr;                    // GtkMenu*
};
AppIndicatorView inspect_appindicator(TrayIndicator& indicator);

// The scale factor the icon is drawn for: the bar's, else the primary
// monitor's, else 1 (main thread).
double display_scale_factor(shell::Shell& app);

// "Ctrl+Alt+L" in GTK's accelerator form ("<Control><Alt>l"); empty when it
// cannot be read.
std::string gtk_accelerator_name(std::string_view accel);

}  // namespace velmora::tray
