#pragma once
// The translation engine as the rest of the application uses it: start and
// stop, whether it runs, what the audio tests and the rooms' links ask of the
// running translation and the status callback (its commands: engine/commands.hpp).
// Its own records and locks are engine/internal.hpp's, for src/engine alone.
#include "audio/contract/playback_queue.hpp"
#include "base/common/app_handle.hpp"
#include "storage/settings/settings.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::engine {

// The engine's record in the application state, opaque outside src/engine (its
// fields and locks are engine/internal.hpp's). A thread that may wake after
// the application handle has gone (a timer) holds it and asks through it.
struct EngineShared;
using SlotRef = std::shared_ptr<EngineShared>;
// The record (registered empty at start-up, built on first lookup; registered
// here when none is, for tools and tests).
SlotRef engine_slot(AppHandle& app);

// What a start passes on in ticket mode.
struct TicketParams {
  std::string base_url;
  std::string purpose;
  std::function<std::string()> token;
  bool legal_gate = true;
};

// ---- start and stop ------------------------------------------------------------

// The user's start: the stored settings with the runtime override laid over
// them, in ticket mode when the views are signed in; closes the meeting window
// and refreshes the tray. A running engine is left as it is.
std::expected<void, std::string> start_engine(AppHandle& app);
// A start from the given settings alone (the first-run test's own), with
// nothing around it: no meeting window closed, no tray refreshed.
std::expected<void, std::string> launch_engine(AppHandle& app, Settings settings, std::optional<TicketParams> ticket);
void stop_engine(AppHandle& app);
// The start at launch (the settings' autostart), blocking: `start_engine`, its
// failure logged to the views. A start given up because the sound server
// stopped answering is tried again once the server answers (asked every few
// seconds), until a start succeeds or fails for another reason, the user
// starts or stops the engine meanwhile, or the application exits.
void start_at_launch(AppHandle& app);
// The exit's stop: stops whatever runs, then waits (at most `limit`) until every
// stopped run is down, in order: its audio thread joined, then its sessions and
// other tasks ended (sessions still saying goodbye are cut short). True when
// everything ended in time.
bool stop_engine_for_exit(AppHandle& app, std::chrono::milliseconds limit);
bool engine_running(AppHandle& app);
bool engine_running(EngineShared& slot);

// The tray's item: stops a running engine, else starts one (a failed start is
// logged, told to the views and brings the main window forward).
void start_from_tray(AppHandle& app);
// Opening the meeting window stops translation; one that ran outside a room is
// to be resumed when the meeting window closes (resume_after_meeting_flag).
void pause_for_meeting(AppHandle& app);
// Set when opening the meeting window paused translation.
std::atomic<bool>& resume_after_meeting_flag();

// ---- the running translation, as the audio tests see it --------------------------

// Stops the engine only while it runs the first-run test.
void stop_first_test_engine(AppHandle& app);
// The same through a held record (the first-run test's timer).
void stop_first_test_engine(EngineShared& slot);
// The engine runs the first-run test.
bool first_test_running(EngineShared& slot);
// What the first-run test's monitor played, kept from its launch until the next.
std::shared_ptr<audio::SharedRecorder> first_test_recorder(EngineShared& slot);
// Translated voice still waits to be played to the user (the run's monitor queue).
bool monitor_playing(EngineShared& slot);
// Keeps a running engine's audio quiet around a test: the microphone path
// sends silence when (pause and silence_mic), the call path when pause, and
// the voice bound for the virtual microphone is switched off while paused and
// its queue emptied on pause. True when an engine was present.
bool pause_audio(AppHandle& app, bool pause, bool silence_mic);
// Silences both capture paths of a running engine while the views play a voice
// sample. True when an engine was present.
bool hold_capture(AppHandle& app, bool on);

// ---- rooms' links ------------------------------------------------------------------

// The room the engine runs in, empty when no engine runs.
std::string running_room_id(AppHandle& app);
// The room a link names: the running room, else the id kept for the next
// ordinary run (made now when none is kept).
std::string link_room(AppHandle& app);

// ---- what the application sets up and reports --------------------------------------

std::string web_base_url();
// The signed-in views' access token, trimmed.
std::string runtime_token(AppHandle& app);
// A line in the views' engine log ("vt://log").
void emit_log(AppHandle& app, const std::string& text);
// Registers the engine's slot and subscribes the engine to the settings'
// changes: a saved record is laid onto the run, and a change the run must be
// restarted for restarts it (after a short wait, once a burst has settled).
void register_engine(AppHandle& app);
// Told when a run stops (not running, no alert) and when the run raises an
// alert (whether it runs, the alert's text, if any). It may run under the
// engine's own lock: it must not call back into the engine.
using StatusCallback = std::function<void(bool running, std::optional<std::string> alert)>;
void set_status_callback(AppHandle& app, StatusCallback cb);

}  // namespace velmora::engine
