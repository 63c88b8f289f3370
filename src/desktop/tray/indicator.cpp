/*
 * Translates between menu items and their text ids by searching one table in both directions, so
 * the two lookups cannot disagree.
 */
#include "desktop/tray/indicator.hpp"

#include <array>
#include <utility>

namespace velmora::tray {

namespace {
// The ids are string literals, and the GTK menu relies on their being zero-terminated and
// permanent.
constexpr std::array<std::pair<TrayItem, std::string_view>, kTrayItemCount> kIds = {{
    {TrayItem::toggle, "toggle"},
    {TrayItem::show, "show"},
    {TrayItem::settings, "settings"},
    {TrayItem::login, "login"},
    {TrayItem::createRoom, "create-room"},
    {TrayItem::joinRoom, "join-room"},
    {TrayItem::call, "call"},
    {TrayItem::signOut, "sign-out"},
    {TrayItem::quit, "quit"},
}};
}  // namespace

std::string_view tray_item_id(TrayItem item) {
  for (const auto& [i, id] : kIds)
    if (i == item) return id;
  return {};
}

std::optional<TrayItem> tray_item_from_id(std::string_view id) {
  for (const auto& [i, name] : kIds)
    if (name == id) return i;
  return std::nullopt;
}

}  // namespace velmora::tray
