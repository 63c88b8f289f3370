#pragma once
// Run events, window events, termination signals and the exit watchdog.
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace velmora::shell {
class Shell;
class Window;
struct RunEvent;
struct WindowEvent;
}  // namespace velmora::shell

namespace velmora::app {

// Exit requests with a code (or once quit is requested) stop the engine and the
// workers and proceed; a request without a code (last window closed) is refused.
// At the exit the virtual devices are removed.
void on_run_event(shell::Shell& app, shell::RunEvent& ev);

// Windows hide instead of closing; the meeting window's close goes to the bar;
// bar drags become the saved bar position; captions moves start "captions-free".
void on_window_event(shell::Shell& app, shell::Window& w, shell::WindowEvent& ev);

// Listens for SIGTERM, SIGINT and SIGHUP once; on the first one removes the
// virtual devices, sets the quit flag, arms the watchdog and asks to exit with 0.
void start_signal_task(shell::Shell& app);

// Ends the process with status 0 after 3 seconds, whatever the shutdown does.
void start_exit_watchdog();

}  // namespace velmora::app
