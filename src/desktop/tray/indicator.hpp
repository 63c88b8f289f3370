#pragma once
// What the tray logic needs of the desktop's tray: an icon with an image and a
// tooltip, and a menu of fixed items whose text, enabling and accelerator label
// change. The real one lives on the status-notifier indicator library
// (appindicator_tray.hpp); tests use a recording one.
#include "desktop/tray/icon.hpp"

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tray {

enum class TrayItem { toggle, show, settings, login, createRoom, joinRoom, call, signOut, quit };
inline constexpr std::size_t kTrayItemCount = 9;
// An item's slot in a table of kTrayItemCount entries.
inline constexpr std::size_t index_of(TrayItem item) { return static_cast<std::size_t>(item); }

// The fixed menu ids ("toggle", "create-room", "sign-out"...).
std::string_view tray_item_id(TrayItem item);
std::optional<TrayItem> tray_item_from_id(std::string_view id);

// An event of the icon itself (not of its menu).
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  bool released = false;  // Click: the button went up
};

class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;
  // Main thread only.
  virtual std::expected<void, std::string> set_icon(const TrayIconImage& image) = 0;
  virtual std::expected<void, std::string> set_tooltip(const std::optional<std::string>& text) = 0;
  virtual std::expected<void, std::string> set_item_text(TrayItem item, const std::string& text) = 0;
  virtual std::expected<void, std::string> set_item_enabled(TrayItem item, bool enabled) = 0;
  virtual std::expected<void, std::string> set_item_visible(TrayItem item, bool visible) = 0;
  // The accelerator shown next to an item's text ("Ctrl+Alt+L"); none removes it.
  virtual std::expected<void, std::string> set_item_accelerator(TrayItem item,
                                                                const std::optional<std::string>& accel) = 0;
};

struct TrayMenuEntry {
  TrayItem item;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

// What the tray is built from. `entries` holds the items; `order` is the menu
// from top to bottom, with none standing for a separator.
struct TrayBuildParams {
  std::string id;  // the indicator's id
  TrayIconImage image;
  std::string tooltip;
  std::array<TrayMenuEntry, kTrayItemCount> entries;
  std::vector<std::optional<TrayItem>> order;
  std::function<void(std::string_view id)> on_menu;         // main thread
  std::function<void(const TrayIconEvent&)> on_icon_event;  // main thread
};

using TrayIndicatorFactory =
    std::function<std::expected<std::shared_ptr<TrayIndicator>, std::string>(TrayBuildParams params)>;

}  // namespace velmora::tray
