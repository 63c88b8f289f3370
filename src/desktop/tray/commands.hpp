#pragma once
// The views' tray commands: each decodes its arguments at once and hands back
// the change to post to the main thread (nothing is posted on a bad argument).
#include "base/common/app_handle.hpp"
#include "base/common/command_entry.hpp"
#include "base/common/json_fwd.hpp"

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace velmora::tray {

using TrayChange = std::function<void(AppHandle&)>;

// {tone: text}
std::expected<TrayChange, std::string> set_tray_tone_command(const json& args);
// {texts: TrayTexts as an object or an array of 20 texts}
std::expected<TrayChange, std::string> set_tray_texts_command(const json& args);
// {name: text or null; absent counts as null}
std::expected<TrayChange, std::string> set_tray_room_command(const json& args);

// set_tray_tone, set_tray_texts and set_tray_room as the dispatcher calls them:
// each decodes at once, posts its change to the main thread and answers null
// before the change runs. And copy_room_link, which answers the link it copied.
std::vector<CommandEntry> tray_commands();

}  // namespace velmora::tray
