#pragma once
// Push-to-talk key source: names of the X key codes, the chord tracker that
// turns key presses and releases into the microphone gate and the "Ptt" event,
// and the thread "vt-hotkey" that feeds it from the X server's record
// extension or from the desktop portal's global shortcut.
#include "engine/ptt.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::hotkeys {

// ---- key names and the chord tracker ----------------------------------------

// The name of an X key code (the evdev map: Linux key code + 8), as the
// settings view records it into pttKeys; "Unknown(<code>)" for codes it does
// not name.
std::string key_name(unsigned code);

enum class KeyKind { Press, Release, Other };

// One key press or release for a run's chord. Writes the capture flags and
// sends the "Ptt" event on every transition of the chord.
void ptt_key_change(engine::PttState& state, std::string_view name, bool pressed);

// The same with the clocks given: `t` in seconds since the state's start,
// `now_ms` the wall clock in milliseconds since the Unix epoch.
void ptt_key_change_at(engine::PttState& state, std::string_view name, bool pressed, double t, std::uint64_t now_ms);

// The X11 hook's callback: the current run's state from the process-wide
// slot, if any, gets the named key. Kinds other than press and release and
// events while no run uses push-to-talk are dropped.
void on_key_event(KeyKind kind, unsigned code);

// The portal's shortcut signal: replays the current run's stored keys as
// presses in stored order (activated) or releases in reverse order.
void on_portal_shortcut(bool activated);

// ---- the key source thread --------------------------------------------------

// A stop for the key source's loops: the thread's owner requests it at the end
// of the process; tests run the thread's body with one of their own.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void request();
  bool requested() const;
  // Readable once a stop was requested (for poll and main-loop sources).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Wayland by XDG_SESSION_TYPE ("wayland" after trimming and lower-casing; any
// other value means X11), else by a non-blank WAYLAND_DISPLAY.
bool wayland_session();

enum class X11HookError {
  KeyboardError,
  MissingDisplayError,
  XRecordExtensionError,
  RecordContextError,
  RecordContextEnablingError,
};
const char* x11_hook_error_name(X11HookError e);

// Records every key press and release of the X server and hands them to
// on_key_event, on this thread, until recording ends or `stop` is requested.
// A hook that cannot be set up logs "keyboard hook failed: <kind>" and empties
// the push-to-talk slot.
std::expected<void, X11HookError> listen_x11_keys(const StopSignal* stop = nullptr);

// Binds the shortcut "ptt" through the desktop portal's GlobalShortcuts and
// listens to its signals. Succeeds once the portal has closed them (or `stop`
// was requested); fails with the portal's or the bus's text.
std::expected<void, std::string> bind_portal_shortcut(const std::string& trigger, const StopSignal* stop = nullptr);

// How the thread body ended.
enum class KeySourcePath { X11, Portal, PortalThenX11 };
struct KeySourceEnd {
  KeySourcePath path = KeySourcePath::X11;
  bool hook_failed = false;  // the X11 hook could not be set up
};

// The body of "vt-hotkey": portal first on Wayland (the X11 hook when it
// fails), else the X11 hook.
KeySourceEnd hotkey_thread_main(const std::string& trigger, const StopSignal* stop = nullptr);

// Starts "vt-hotkey" for the rest of the process (stopped and joined at its
// end). The engine's start-once guard calls it at most once; a later call
// finds it started.
void spawn_hotkey_thread(const std::string& trigger);

// The trigger description of the portal's log line: None, or Some("...") with
// quotes, backslashes and control characters escaped.
std::string describe_portal_trigger(const std::string* description);

}  // namespace velmora::hotkeys
