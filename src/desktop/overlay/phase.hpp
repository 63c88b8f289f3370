#pragma once
// The views' window commands and the application phase: which window comes
// forward, whether a running translation may go on, and what the tray offers.
//
// Everything here may be called from any thread; window operations run on the
// main thread (directly when the caller is already there).
#include "base/common/app_handle.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace velmora::shell {
class Shell;
}

namespace velmora::overlay {

// What the phase needs of its neighbours (the engine, the tray and the shell's
// window functions). An empty link is skipped.
struct PhaseLinks {
  std::function<bool(AppHandle&)> engine_running;
  std::function<void(AppHandle&)> stop_engine;
  // Stops the engine only when it runs and was started by the first-run test.
  std::function<void(AppHandle&)> stop_first_test_engine;
  // Hands the tray its phase flags; the link posts the change to the main
  // thread and does not wait for it.
  std::function<void(shell::Shell&, bool ready, bool signed_in, bool translating)> apply_phase_to_tray;
  // While ready: "main" forward; otherwise "main" hidden and "login" forward.
  std::function<void(shell::Shell&)> show_main_window;
  // Centre, show, unminimize and focus "login".
  std::function<void(shell::Shell&)> show_login_window;
  // Closes the meeting window (the maker's rooms page, signed in as the
  // account) without switching translation back on afterwards.
  std::function<void(shell::Shell&)> close_meeting;
  // Lays the captions window out again for the stored caption mode when a
  // sign-out took it down (the bar lays it out only when the mode changes).
  std::function<void(shell::Shell&)> restore_captions;
};
PhaseLinks& phase_links();

// Size of the sign-in window for a phase, logical pixels.
inline constexpr double kLoginWidth = 420, kLoginHeight = 560;
inline constexpr double kOnboardingWidth = 600, kOnboardingHeight = 720;
// Room the sign-in window leaves on every side of a small screen's work area;
// its pages scroll what no longer fits.
inline constexpr double kLoginScreenMargin = 24;

// Whether the sign-in window is the application's one window in this phase:
// signed out ("login") or in the first-run set-up ("onboarding"). Nothing that
// shows the account (the bar, settings, agenda, rooms, meeting and captions
// windows) stays in sight then.
inline bool sign_in_phase(std::string_view phase) { return phase == "login" || phase == "onboarding"; }
// The phase stored now ("loading" until the views report one).
std::string current_phase(shell::Shell& app);

// Stores the phase, keeps app_ready in step and applies it to the windows,
// the engine and the tray. Entering a sign-in phase takes every window of the
// account away and brings the sign-in window, centred at the phase's size;
// "ready" shows the bar and lays the captions window out again for the stored
// caption mode (a sign-out took it down). A change is sent to every view as
// "vt://phase" (the phase's text) before any window changes.
void set_app_phase(shell::Shell& app, const std::string& phase);

// Gives "login" the size of the phase stored now (the first-run set-up's in
// "onboarding", the sign-in's otherwise), shortened to fit a small screen, and
// centres it on the work area. Main thread.
void place_login_window(shell::Shell& app);

// Hides the window with this label; nothing when it does not exist.
void hide_window(shell::Shell& app, std::string_view label);

// The bar's settings panel while ready (and the bar exists), else the settings window.
void open_settings_panel(shell::Shell& app);
// "vt://settings-shown" to every view, then "settings" forward (show, unminimize, focus).
void show_settings_window(shell::Shell& app);

// "vt://auth" with a null payload to every view: the signed-in account changed.
void auth_changed(shell::Shell& app);

}  // namespace velmora::overlay
