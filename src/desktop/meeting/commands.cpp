/*
 * Ties each meeting command name to a handler that calls the matching meeting function and hands
 * its outcome back as a CommandResult.
 */
#include "desktop/meeting/commands.hpp"

#include "base/common/text_caps.hpp"
#include "desktop/meeting/meeting.hpp"
#include "desktop/shell/shell.hpp"

namespace velmora::meeting {

std::vector<CommandEntry> meeting_commands() {
  return {
      {"open_meeting", true,
       [](AppHandle& app, const json& a) -> CommandResult {
         // A room or url that cannot be read returns its error here, before open_meeting pauses
         // translation or touches the window.
         auto room = jr::text_arg(a, "room", "open_meeting", jr::caps::kId);
         if (!room) return std::unexpected(room.error());
         auto url = jr::text_arg(a, "url", "open_meeting", jr::caps::kAddress);
         if (!url) return std::unexpected(url.error());
         return command_done(open_meeting(shell::shell_of(app), *room, *url));
       },
       nullptr, "room"},
      {.name = "close_meeting",
       .blocking = false,
       .run = [](AppHandle& app, const json&) -> CommandResult {
         close_meeting_window(app);
         // Closing reports no failure: the result is null even when no meeting was open.
         return nullptr;
       },
       .waits_for_main = true},
      {"focus_meeting", false,
       [](AppHandle& app, const json&) -> CommandResult { return command_done(focus_meeting(shell::shell_of(app))); }},
      {"meeting_status", false, [](AppHandle& app, const json&) -> CommandResult { return meeting_status(app); }},
  };
}

}  // namespace velmora::meeting
