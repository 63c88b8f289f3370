#pragma once
// What each desktop module adds to the application: its commands in the
// dispatcher table, its hooks and its engine links. main.cpp calls wire_desktop()
// before the application starts; each function runs once.
namespace velmora::app {

void wire_windows();      // bar geometry, placement and docking
void wire_overlay();      // click-through, captions, window commands, secondary windows
void wire_tray();         // tray icon, texts and menu
void wire_hotkeys();      // push-to-talk key source
void wire_meeting();      // meeting window
void wire_audio_tests();  // audio tests, calibration, first-run test, device checks
void wire_vcam();         // camera state, preferences and start-up step
void wire_face();         // face client and bank avatars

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

}  // namespace velmora::app
