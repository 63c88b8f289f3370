/*
 * Builds the table that ties command names to overlay functions. A handler that takes an argument
 * reads it from the JSON first and returns a read error before anything changes. The rectangle
 * commands only fill a slot, from which the click-through thread later shapes the window, while
 * the others call into the overlay directly.
 */
#include "desktop/overlay/commands.hpp"

#include "base/common/text_caps.hpp"
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/click_through.hpp"
#include "desktop/overlay/phase.hpp"
#include "desktop/overlay/secondary.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/shell_step.hpp"

namespace velmora::overlay {

namespace {

// Both rectangle commands share this handler; the slot comes as an accessor, called only once a
// report has been read.
CommandEntry hit_rects_command(const char* name, HitSlot& (*slot)()) {
  return {name, false,
          [name, slot](AppHandle&, const json& a) -> CommandResult {
            auto rects = jr::arg<std::vector<HitRect>>(a, "rects", name, read_hit_rects);
            if (!rects) return std::unexpected(rects.error());
            // Each report replaces the one before, so a page must send its full set every time; an
            // empty list lets every click through.
            slot().store(*rects);
            return nullptr;
          },
          nullptr, "rects"};
}

}  // namespace

std::vector<CommandEntry> overlay_commands() {
  return {
      hit_rects_command("set_bar_hit_rects", &bar_hit_rects),
      hit_rects_command("set_captions_hit_rects", &captions_hit_rects),
      {"set_app_phase", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         auto phase = jr::text_arg(a, "phase", "set_app_phase", jr::caps::kPhase);
         if (!phase) return std::unexpected(phase.error());
         set_app_phase(shell::shell_of(app), *phase);
         return nullptr;
       },
       nullptr, "phase"},
      shell::shell_step("hide_login", [](shell::Shell& app) { hide_window(app, "login"); }),
      shell::shell_step("hide_bar", [](shell::Shell& app) { hide_window(app, "main"); }),
      shell::shell_step("hide_settings", [](shell::Shell& app) { hide_window(app, "settings"); }),
      shell::shell_step("open_settings", open_settings_panel),
      shell::shell_step("auth_changed", auth_changed),
      {"open_window", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         auto kind = jr::text_arg(a, "kind", "open_window", jr::caps::kKind);
         if (!kind) return std::unexpected(kind.error());
         // Without a "params" key, open_window gets null, the same as for an explicit null.
         json params = nullptr;
         if (a.is_object()) {
           if (auto it = a.find("params"); it != a.end()) params = *it;
         }
         return command_done(open_window(shell::shell_of(app), *kind, params));
       },
       nullptr, "kind"},
      {.name = "set_caption_layout",
       .blocking = false,
       .run = [](AppHandle& app, const json& a) -> CommandResult {
         // An unknown mode is not an error: set_caption_layout normalizes it to "island", which
         // destroys the captions window.
         auto mode = jr::text_arg(a, "mode", "set_caption_layout", jr::caps::kMode);
         if (!mode) return std::unexpected(mode.error());
         return command_done(set_caption_layout(shell::shell_of(app), *mode));
       },
       .bytes_refused_arg = "mode",
       .waits_for_main = true},
  };
}

}  // namespace velmora::overlay
