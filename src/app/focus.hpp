#pragma once
// Bringing the right window forward, and events to one window.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

// Runs `fn` now when called on the main thread, else queues it there.
void on_main(shell::Shell& app, std::function<void()> fn);

// The bar "main" when the views' phase is "ready", else the sign-in window.
void focus_app_window(shell::Shell& app);
// Sizes "login" for the phase, centres, shows, unminimizes and focuses it.
void show_login_window(shell::Shell& app);
// While ready: shows, unminimizes and focuses "main"; otherwise hides it and shows "login".
void show_main_window(shell::Shell& app);
// The named event with a null payload to one window.
std::expected<void, std::string> emit_to_window(shell::Shell& app, std::string_view label, std::string_view event);

// A second launch handed over its arguments.
void on_second_instance(shell::Shell& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace velmora::app
