#pragma once
#include <cstdint>
// The meeting window: a window labelled "meeting" that shows the maker's remote
// rooms page. Opening it pauses translation; closing it may switch translation
// back on. The page has no command bridge: it reports through its document
// title (desktop/meeting/message.hpp), and its navigations and device requests are
// decided here.
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"
#include "desktop/shell/shell.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::meeting {

inline constexpr const char* kMeetingLabel = "meeting";
inline constexpr const char* kBaseTitle = "Reunião — Velmora";

// What the meeting window needs from its neighbours. The defaults use the
// engine; the geometry pair stays empty until the window layer provides it (the
// window is then centred and nothing is saved).
struct MeetingHost {
  // Stops a running translation before the window opens, noting whether to
  // switch it back on afterwards.
  std::function<void(AppHandle&)> pause_engine;
  std::function<bool(AppHandle&)> engine_running;
  std::function<std::expected<void, std::string>(AppHandle&)> start_engine;
  // Records the window's bounds (main thread).
  std::function<void(shell::Window&)> save_geometry;
  // Places the window from saved bounds; false when there are none (main thread).
  std::function<bool(shell::Window&)> restore_geometry;
  // Pause between the close and switching translation back on.
  std::chrono::milliseconds resume_delay{600};
  // Runs the switch back on (the pause, then the start) off the main thread;
  // empty: the runtime's blocking pool.
  std::function<void(std::function<void()>)> run_resume;
};

void set_meeting_host(MeetingHost host);
MeetingHost meeting_host();
MeetingHost default_meeting_host();

// ---- commands ---------------------------------------------------------------

// Checks the room and address, pauses translation, then opens (or focuses and,
// when needed, navigates) the window and records the meeting. Run it off the
// main thread (it waits for the engine stop and for the main thread).
std::expected<void, std::string> open_meeting(shell::Shell& app, std::string_view room, std::string_view url);
// Closes the window when it exists (saving its bounds), takes the meeting out
// and, when translation was paused for it, schedules switching it back on.
// Never fails. Works on any application handle (windows only on a shell).
void close_meeting_window(AppHandle& app);
std::expected<void, std::string> focus_meeting(shell::Shell& app);
ojson meeting_status(AppHandle& app);

// ---- the window's hooks (main thread) ----------------------------------------

// Allows the rooms site. Anything else is blocked; only a navigation the user
// started goes on (Google sign-in to the rooms sign-in page, web pages to the
// browser), so frames and scripts of the page never open anything by themselves.
shell::NavigationDecision on_meeting_navigation(shell::Shell& app, const std::string& uri, bool user_gesture);
// The microphone, camera and screen go only to pages of the meeting site (its
// https domain and the rooms site's own origin); other pages are not answered,
// which the web engine takes as a refusal.
shell::PermissionAnswer on_meeting_permission(shell::Window& w, const shell::PermissionRequest& request);
void on_meeting_message(AppHandle& app, shell::Window* w, std::string_view title);

// The blocking job scheduled after a close: waits, then starts translation when
// nothing else did, no meeting opened again and no sign-out called it off since
// `scheduled` (the count of call-offs when it was scheduled).
void resume_after_meeting(AppHandle& app, std::uint64_t scheduled);
// Calls off a translation the meeting paused: the one waiting to be switched
// back on when the window closes, and one already scheduled (a sign-out: nobody
// is signed in to translate for).
void call_off_resume_after_meeting();

// The window configuration (hooks included) that open_meeting creates.
shell::WindowConfig meeting_window_config(shell::Shell& app, const std::string& url);

}  // namespace velmora::meeting
