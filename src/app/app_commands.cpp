/*
 * Builds the command table for the app's windows, links and desktop actions. Each entry ties a
 * command name to a handler that takes the app and JSON arguments and gives back a result or an
 * error text. Handlers that need arguments read them first and return the reader's error at once,
 * so the shell is reached only with arguments that passed.
 */
#include "app/app_commands.hpp"

#include "app/deep_links.hpp"
#include "app/env_report.hpp"
#include "app/focus.hpp"
#include "app/shell_commands.hpp"
#include "base/common/text_caps.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/shell_step.hpp"

namespace velmora::app {

namespace {

// The handlers written out here ignore their JSON. show_island and show_window are two names for
// the same step, so a change to show_main_window alters both.
std::vector<CommandEntry> view_commands() {
  return {
      {"app_info", false, [](AppHandle&, const json&) -> CommandResult { return to_ordered(app_info()); }},
      {"take_deep_links", false, [](AppHandle& app, const json&) -> CommandResult { return take_deep_links(app); }},
      {"take_sala_links", false, [](AppHandle& app, const json&) -> CommandResult { return take_sala_links(app); }},
      shell::shell_step("show_island", show_main_window),
      shell::shell_step("show_window", show_main_window),
      shell::shell_step("show_login", show_login_window),
      shell::shell_step("quit_app", quit_app),
  };
}

std::vector<CommandEntry> desktop_commands() {
  return {
      {"open_web", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         auto path = jr::opt_text_arg(a, "path", "open_web", jr::caps::kAddress);
         if (!path) return std::unexpected(path.error());
         return command_done(open_web(shell::shell_of(app), *path));
       }},
      {"open_url", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         // No cap is passed here, unlike the path of open_web, so text_arg's own default applies.
         auto url = jr::text_arg(a, "url", "open_url");
         if (!url) return std::unexpected(url.error());
         return command_done(open_url(shell::shell_of(app), *url));
       },
       nullptr, "url"},
      {"copy_text", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         // Read whole: the clipboard's own bound (in bytes) is the one bound,
         // with its one answer, however long the text.
         auto text = jr::arg<std::string>(a, "text", "copy_text", jr::read_string);
         if (!text) return std::unexpected(text.error());
         return command_done(copy_text(shell::shell_of(app), *text));
       },
       nullptr, "text"},
      {"notify_os", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         // Title and body have separate caps and are read in this order: if both are bad, the
         // caller gets the title's error, and no notice is sent.
         auto title = jr::text_arg(a, "title", "notify_os", jr::caps::kNoticeTitle);
         if (!title) return std::unexpected(title.error());
         auto body = jr::text_arg(a, "body", "notify_os", jr::caps::kNoticeBody);
         if (!body) return std::unexpected(body.error());
         return command_done(notify_os(shell::shell_of(app), *title, *body));
       },
       nullptr, "title"},
      // The two system-settings shortcuts this platform does not have.
      {"open_sound_settings", false,
       [](AppHandle&, const json&) -> CommandResult {
         // Fails on every call, whatever the arguments; the listed name lets the caller get this
         // explanation as the command's own error.
         return std::unexpected(std::string("sem atalho para o som neste sistema"));
       }},
      {"open_extensions_settings", false,
       [](AppHandle&, const json&) -> CommandResult { return std::unexpected(std::string("só no macOS")); }},
  };
}

}  // namespace

// The builders are handed over as functions, not called here. A new group of commands has to join
// this list to be part of the table.
std::vector<CommandEntry> app_commands() { return joined_commands({view_commands, desktop_commands}); }

}  // namespace velmora::app
