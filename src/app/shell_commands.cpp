/*
 * Checks what a view passes before the desktop shell sees it: a refused value comes back as an
 * error text and the shell is not called. The web, link and clipboard calls return the shell's own
 * result, while a notification counts as done once handed over.
 */
#include "app/shell_commands.hpp"

#include "base/common/text.hpp"

#include "app/deep_links.hpp"
#include "app/env_report.hpp"
#include "app/state.hpp"
#include "desktop/shell/shell.hpp"
#include "engine/engine.hpp"

namespace velmora::app {

std::string web_address(const std::string& base, const std::optional<std::string>& path) {
  if (!path || path->empty()) return base;
  std::string_view p = *path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  // With base "B", "//agenda" gives "B/agenda" and "/" gives "B/"; only a null or empty path
  // leaves the base bare.
  return base + "/" + std::string(p);
}

std::expected<void, std::string> open_web(shell::Shell& app, const std::optional<std::string>& path) {
  const std::string base = web_base_url();
  if (base.empty()) return std::unexpected("VELMORA_WEB_URL not set");
  return app.open_url(web_address(base, path));
}

std::expected<void, std::string> open_url(shell::Shell& app, const std::string& url) {
  if (!(url.starts_with("https://") || url.starts_with("http://"))) return std::unexpected("only http(s) urls");
  return app.open_url(url);
}

std::expected<void, std::string> copy_text(shell::Shell& app, const std::string& text) {
  if (text.empty() || text.size() > kCopyTextBytes) return std::unexpected("invalid text");
  return app.write_clipboard(text);
}

std::expected<void, std::string> notify_os(shell::Shell& app, const std::string& title, const std::string& body) {
  // The limits count bytes, so an accented UTF-8 letter uses two or more; an empty body passes.
  if (trim_ascii_space(title).empty() || title.size() > 200 || body.size() > 500)
    return std::unexpected("invalid notification");
  app.notify(title, body);
  return {};
}

void quit_app(shell::Shell& app) {
  engine::stop_engine(app);
  // Set before the exit request, so a delayed launch start that reads the flag gives up.
  quit_requested().exchange(true);
  app.request_exit(0);
}

}  // namespace velmora::app
