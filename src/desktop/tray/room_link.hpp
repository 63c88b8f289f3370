#pragma once
// The shareable link of the current room: what the tray's "copy link" item and
// the views' copy_room_link put on the clipboard.
#include "base/common/app_handle.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::tray {

inline constexpr const char* kNoRoomForLink = "tradução desligada: ligue para gerar o link";

// The base address of shareable links.
// - events_env: VELMORA_EVENTS_URL as set (empty when unset);
// - web_base: the web application's base address;
// - builtin_events: the built-in events service base;
// - maker_domain: the web application's own domain (lower case).
// The built-in events base replaces a web base that is empty or a plain https
// address of the maker's domain (or a subdomain of it); any other web base
// (a development server with a port, an address with a path) is kept.
std::string room_link_base(std::string_view events_env, std::string_view web_base, std::string_view builtin_events,
                           std::string_view maker_domain);

using ClipboardWrite = std::function<std::expected<void, std::string>(const std::string&)>;

// Builds the current room's link and writes it to the clipboard; answers the link,
// "tradução desligada: ligue para gerar o link" when no room id is available, or
// the clipboard's failure text (nothing is copied then).
std::expected<std::string, std::string> copy_room_link_to_clipboard(AppHandle& app, const ClipboardWrite& write);

}  // namespace velmora::tray
