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
// Started first thing at start-up, before the application exists: a quit during
// set-up is then an orderly exit too, not the default kill that skips the
// clean-up. The exit is asked of the application attached later (at once when
// the signal came before it).
void start_signal_task();
void attach_signal_task(shell::Shell* app);

// The virtual devices of the sound server: created once at start-up on a thread
// of their own, so the set-up does not wait for the sound server. The removal
// waits for that thread first (a creation still running would otherwise add
// devices after the removal, or log after the logger went), and once a removal
// has run no creation starts. From the first creation until that removal a
// keeper makes them again whenever they go (`virtual_devices::DeviceKeeper`).
// Another running instance of the same user keeps them on the server at its
// exit (`sound_server::remove_virtual_devices`).
//
// From the creation on, a crash runs the executable again with
// kRemoveVirtualDevicesOption (the crash clean-up of the log), which removes the
// devices and exits; the orderly removal withdraws that clean-up.
inline constexpr const char* kRemoveVirtualDevicesOption = "--remove-virtual-devices";
void start_virtual_device_creation();
void remove_virtual_devices_at_exit();
// Joins the background jobs that end within a second (the exit's last step).
void join_background_jobs_at_exit();

// The window layer's threads: "vt-dock" (bar docking), then "bar-hit"
// (click-through). Started by the set-up; the exit ends and joins the dock
// thread before the shell goes.
void start_window_threads(shell::Shell& app);
void stop_window_threads();

// Ends the process with status 0 after 3 seconds, whatever the shutdown does.
void start_exit_watchdog();

}  // namespace velmora::app
