/*
 * Turns the arguments of three view commands into closures that change the tray later. The decoded
 * value is moved into the closure, so nothing refers to args after the return.
 */
#include "tray/commands.hpp"

#include "common/json_read.hpp"
#include "tray/texts.hpp"
#include "tray/tray.hpp"

namespace velmora::tray {

std::expected<TrayChange, std::string> set_tray_tone_command(const json& args) {
  auto tone = jr::arg<std::string>(args, "tone", "set_tray_tone", jr::read_string);
  if (!tone) return std::unexpected(tone.error());
  return [name = std::move(*tone)](AppHandle& app) { apply_tray_tone(app, name); };
}

std::expected<TrayChange, std::string> set_tray_texts_command(const json& args) {
  auto texts = jr::arg<TrayTexts>(args, "texts", "set_tray_texts", decode_tray_texts);
  if (!texts) return std::unexpected(texts.error());
  return [t = std::move(*texts)](AppHandle& app) { apply_tray_texts(app, t); };
}

std::expected<TrayChange, std::string> set_tray_room_command(const json& args) {
  auto name = jr::opt_arg<std::string>(args, "name", "set_tray_room", jr::read_string);
  // This catches only a decoding error: a null or absent name passes and reaches apply_tray_room
  // as an empty optional.
  if (!name) return std::unexpected(name.error());
  return [n = std::move(*name)](AppHandle& app) { apply_tray_room(app, n); };
}

}  // namespace velmora::tray
