#pragma once
// The views' tray commands: each decodes its arguments at once and hands back
// the change to post to the main thread (nothing is posted on a bad argument).
#include "common/app_handle.hpp"
#include "common/json.hpp"

#include <expected>
#include <functional>
#include <string>

namespace velmora::tray {

using TrayChange = std::function<void(AppHandle&)>;

// {tone: text}
std::expected<TrayChange, std::string> set_tray_tone_command(const json& args);
// {texts: TrayTexts as an object or an array of 20 texts}
std::expected<TrayChange, std::string> set_tray_texts_command(const json& args);
// {name: text or null; absent counts as null}
std::expected<TrayChange, std::string> set_tray_room_command(const json& args);

}  // namespace velmora::tray
