#pragma once
// How the application links its modules. A module below the application that
// calls up into it (the engine's host, the tray's host, the meeting window's
// host, the phase links, the camera's producer and face client) gets those links
// from its wire_<area>.cpp here; main.cpp calls wire_application() before the
// application starts (tests that need only the desktop layer call
// wire_desktop()), and each runs once. The modules' commands are not wired:
// each module lists them beside their bodies, and the command table is built
// from those lists (command_lists.cpp). The start-up, the window events and the
// exit call the modules directly; the few steps that need the application's own
// glue are declared below.
#include <expected>
#include <optional>
#include <string>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

void wire_overlay();  // the views' phase: the engine, the tray and the windows it moves
void wire_tray();     // the tray's host and the engine's refresh of it
void wire_hotkeys();  // push-to-talk key source
void wire_meeting();  // meeting window: its host and the engine's links to it
void wire_vcam();     // the camera's producer thread
void wire_face();     // face client: the camera's sync and the lanes' lip sync
void wire_engine();   // engine links: audio thread, lane sessions, what the engine calls in the desktop

inline void wire_desktop() {
  wire_overlay();
  wire_tray();
  wire_hotkeys();
  wire_meeting();
  wire_vcam();
  wire_face();
}

inline void wire_application() {
  wire_desktop();
  wire_engine();
}

// ---- the tray (wire_tray.cpp); each does its tray work on the main thread --------

// Builds the tray with the desktop's indicator layer (the set-up hook).
std::expected<void, std::string> build_tray(shell::Shell& app);
// The menu follows the views' phase and whether translation runs.
void update_tray_menu(shell::Shell& app);
void reapply_tray_icon(shell::Shell& app);
void remove_call_accelerator(shell::Shell& app);
// The tray follows an engine status report (no alert: refresh for `running`;
// an alert: tone "alert" and the alert tooltip).
void apply_tray_alert(shell::Shell& app, bool running, const std::optional<std::string>& alert);

}  // namespace velmora::app
