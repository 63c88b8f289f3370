#pragma once
// The desktop's tray as our own StatusNotifierItem on the session bus: the
// picture goes as pixels (no icon files, no names for the host to cache), the
// tooltip as the item's ToolTip, a left click arrives as Activate, and the
// menu is served over the dbusmenu protocol. The item registers with the
// StatusNotifierWatcher whenever one is on the bus (again after it restarts).
#include "desktop/tray/indicator.hpp"

#include <memory>
#include <string>

namespace velmora::tray {

// Object paths of the item and of its menu.
inline constexpr const char* kSniItemPath = "/StatusNotifierItem";
inline constexpr const char* kSniMenuPath = "/MenuBar";
inline constexpr const char* kSniWatcherName = "org.kde.StatusNotifierWatcher";

// Builds the item and its menu on the session bus (main thread, which runs
// the default main context).
std::expected<std::shared_ptr<TrayIndicator>, std::string> create_sni_tray(TrayBuildParams params);

// Whether a StatusNotifierWatcher is on the session bus now.
bool sni_watcher_present();

// The tray of this desktop: our item when a notifier watcher runs, else the
// indicator library, which falls back to the XEmbed tray of older panels.
std::expected<std::shared_ptr<TrayIndicator>, std::string> create_desktop_tray(TrayBuildParams params);

// The bus name the item owns ("org.kde.StatusNotifierItem-<pid>-<n>").
std::string sni_bus_name(TrayIndicator& indicator);

// A picture as the protocol carries it: 32-bit ARGB, network byte order.
std::vector<std::uint8_t> sni_argb_pixels(const TrayIconImage& image);

}  // namespace velmora::tray
