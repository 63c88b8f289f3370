#pragma once
// What each module adds to the application: its commands in the dispatcher
// table, its hooks and its engine links. main.cpp calls wire_application()
// before the application starts (tests that need only the desktop layer call
// wire_desktop()); each function runs once.
namespace velmora::app {

void wire_windows();      // bar geometry, placement and docking
void wire_overlay();      // click-through, captions, window commands, secondary windows
void wire_tray();         // tray icon, texts and menu
void wire_hotkeys();      // push-to-talk key source
void wire_meeting();      // meeting window
void wire_audio_tests();  // audio tests, calibration, first-run test, device checks
void wire_vcam();         // camera state, preferences and start-up step
void wire_face();         // face client and bank avatars
void wire_engine();       // engine and sound-server hooks, audio thread, lanes, engine links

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

}  // namespace velmora::app
