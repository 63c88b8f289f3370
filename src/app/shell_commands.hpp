#pragma once
// Commands that connect the views to the desktop: web pages and links, the
// clipboard, notifications, quitting, and the two system-settings shortcuts
// this platform does not have.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

// The web application's address for a path ("/agenda" and "agenda" give the same).
std::string web_address(const std::string& base, const std::optional<std::string>& path);

std::expected<void, std::string> open_web(shell::Shell& app, const std::optional<std::string>& path);
std::expected<void, std::string> open_url(shell::Shell& app, const std::string& url);
// The clipboard takes a text of 1 to this many bytes (UTF-8); any other text,
// whatever its length, is "invalid text".
inline constexpr std::size_t kCopyTextBytes = 2000;
std::expected<void, std::string> copy_text(shell::Shell& app, const std::string& text);
std::expected<void, std::string> notify_os(shell::Shell& app, const std::string& title, const std::string& body);
void quit_app(shell::Shell& app);

}  // namespace velmora::app
