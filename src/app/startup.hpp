#pragma once
// Application start-up: the log, the shell with its configuration, the managed
// state, the handlers, and the event loop.
#include "desktop/shell/shell.hpp"

#include <string>
#include <vector>

namespace velmora::app {

// The application's build-time context: identity, the five static windows, the
// permission set of the views, deep links, updater settings and the packed pages.
shell::AppConfig build_context();

// Registers the managed records in start-up order.
void manage_state(shell::Shell& app);

// The set-up hook, run once on the main thread before the event loop.
std::expected<void, std::string> setup_app(shell::Shell& app);

// Starts the application; returns the process's exit status.
int run(const std::vector<std::string>& argv);

}  // namespace velmora::app
