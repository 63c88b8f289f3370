#pragma once
// How the application uses its modules. Each desktop module has one file here,
// wire_<area>.cpp: wire_<area>() adds its commands to the dispatcher table and
// sets the links that modules below the application call up through (the
// engine's host, the tray's host, the meeting window's host, the phase links);
// main.cpp calls wire_application() before the application starts (tests that
// need only the desktop layer call wire_desktop()), and each runs once. The
// start-up, the window events and the exit call the modules directly; the few
// steps that need the application's own glue are declared below.
#include <expected>
#include <optional>
#include <string>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

void wire_windows();      // bar geometry, placement and docking
void wire_overlay();      // click-through, captions, window commands, secondary windows
void wire_tray();         // tray icon, texts and menu
void wire_hotkeys();      // push-to-talk key source
void wire_meeting();      // meeting window
void wire_audio_tests();  // audio tests, calibration, first-run test, device checks
void wire_vcam();         // camera state, preferences and start-up step
void wire_face();         // face client and bank avatars
void wire_engine();       // engine links: audio thread, lane sessions, what the engine calls in the desktop

inline void wire_desktop() {
  wire_windows();
  wire_overlay();
  wire_tray();
  wire_hotkeys();
  wire_meeting();
  wire_audio_tests();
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
