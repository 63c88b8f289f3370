/*
 * Turns JSON calls from the views into tray changes. The setters first decode their argument into
 * a closure that owns the result, and a shared wrapper posts that closure to the main thread, so
 * bad input is reported to the caller while a good change runs later. Copying the room link takes
 * a direct path instead and answers with its outcome.
 */
#include "desktop/tray/commands.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/tray/main_post.hpp"
#include "desktop/tray/room_link.hpp"
#include "desktop/tray/texts.hpp"
#include "desktop/tray/tray.hpp"

namespace velmora::tray {

std::expected<TrayChange, std::string> set_tray_tone_command(const json& args) {
  auto tone = jr::arg<std::string>(args, "tone", "set_tray_tone", jr::text_reader(jr::caps::kMode));
  if (!tone) return std::unexpected(tone.error());
  // The text is moved into the closure, which therefore does not depend on the JSON arguments
  // still existing when it runs.
  return [name = std::move(*tone)](AppHandle& app) { apply_tray_tone(app, name); };
}

std::expected<TrayChange, std::string> set_tray_texts_command(const json& args) {
  auto texts = jr::arg<TrayTexts>(args, "texts", "set_tray_texts", decode_tray_texts);
  if (!texts) return std::unexpected(texts.error());
  return [t = std::move(*texts)](AppHandle& app) { apply_tray_texts(app, t); };
}

std::expected<TrayChange, std::string> set_tray_room_command(const json& args) {
  auto name = jr::opt_arg<std::string>(args, "name", "set_tray_room", jr::text_reader(jr::caps::kRoomName));
  if (!name) return std::unexpected(name.error());
  return [n = std::move(*name)](AppHandle& app) { apply_tray_room(app, n); };
}

namespace {

using Decode = std::expected<TrayChange, std::string> (*)(const json&);

// `required`: the argument a raw-bytes call lacks (the room's name may be absent).
CommandEntry posted_change(const char* name, Decode decode, const char* required) {
  // Decoding happens inside the call, so an error returns before anything is posted. The decoder
  // is a plain function pointer and is captured by value.
  CommandEntry e{name, false, [decode](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
                   auto change = decode(args);
                   if (!change) return std::unexpected(change.error());
                   // Only the address travels with the posted change, so the app handle must
                   // outlive it.
                   auto* target = &app;
                   post_to_main([target, fn = std::move(*change)] { fn(*target); });
                   return nullptr;
                 }};
  e.bytes_refused_arg = required;
  return e;
}

}  // namespace

std::vector<CommandEntry> tray_commands() {
  return {
      posted_change("set_tray_tone", set_tray_tone_command, "tone"),
      posted_change("set_tray_texts", set_tray_texts_command, "texts"),
      posted_change("set_tray_room", set_tray_room_command, nullptr),
      // The current room's link on the clipboard, asked by a view.
      {"copy_room_link", false,
       [](AppHandle& app, const json&) -> CommandResult {
         auto& shell = shell::shell_of(app);
         // The callback holds the shell by reference and must not be used after the shell is gone.
         auto link = copy_room_link_to_clipboard(
             app, [&shell](const std::string& text) { return shell.write_clipboard(text); });
         if (!link) return std::unexpected(link.error());
         return *link;
       }},
  };
}

}  // namespace velmora::tray
