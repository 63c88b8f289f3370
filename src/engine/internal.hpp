#pragma once
// The engine's own records and steps, shared by src/engine and its folders
// only (scripts/check-layers refuses it elsewhere): the slot in the
// application state with its locks, the run, launch, stop, status, events, the
// restart check and the ducking. The rest of the application uses
// engine/engine.hpp.
#include "audio/contract/playback_queue.hpp"
#include "base/common/app_handle.hpp"
#include "engine/engine.hpp"
#include "engine/links.hpp"
#include "engine/ptt.hpp"
#include "engine/run_settings.hpp"
#include "audio/contract/audio_start.hpp"
#include "audio/contract/audio_status.hpp"
#include "audio/contract/events.hpp"
#include "audio/contract/lanes.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/flag.hpp"
#include "base/runtime/signal.hpp"
#include "base/runtime/task.hpp"
#include "base/runtime/thread.hpp"
#include "storage/settings/settings.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine {

enum class EngineStatusCode : std::uint8_t { Idle = 0, Starting = 1, Running = 2, Stopping = 3, Error = 4 };
const char* status_code_name(EngineStatusCode c);

// The room part of a run, built by the room side inside the launch.
struct RoomRequest {
  const Settings& settings;
  std::optional<TicketParams> ticket;
  audio::QueuePtr voice, monitor, phones;
  audio::CaptureFlagsHandle mic_flags;
  audio::CaptureStatsHandle out_stats;
  audio::EventSender events;
  runtime::FlagPtr stop;
  // The run's call switches and "in" counters, for a call feed of the room.
  audio::CaptureFlagsHandle call_flags;
  audio::CaptureStatsHandle in_stats;
};

struct RoomParts {
  std::optional<audio::LaneCapture> mic_feed;         // a participant's microphone
  std::optional<audio::LaneReceiver> out_lane_input;  // input of an ordinary "out" lane, when one is needed
  bool has_call_voice = false;                        // the call voice replaces the "out" lane
  std::optional<audio::LaneCapture> call_feed;        // the call voice's feed
  bool call_feed_is_call_voice = false;
  bool face = false;                          // the face client was given this run's session
  std::vector<runtime::Task> tasks;           // awaited by the late stop
  std::vector<audio::QueuePtr> track_queues;  // their underruns count in the status
  std::vector<audio::GainsPtr> track_gains;   // one per track queue, for the headphones' mix
  std::shared_ptr<void> run;                  // kept as long as the run
  // The status's "sala" value. Called under the slot's engine lock: it must
  // not take that lock itself.
  std::function<ojson()> room_status;
  // Called by the stop after the stop signal (shuts the call voice down).
  std::function<void()> on_stop;
};

struct RoomJoinPlan {
  bool participant = false;            // any role but "listener"
  bool call_voice_original = false;    // the join's callVoice is "original"
  std::optional<std::string> invalid;  // the join check's text, when it fails
  std::function<RoomParts(RoomRequest&)> build;
};

// Everything one run owns. Dropping it releases every handle.
struct RunningEngine {
  std::optional<audio::StopSender> audio_stop;  // dropping it ends "vt-audio"
  std::vector<runtime::Task> tasks;             // in spawn order
  std::string room_id;
  runtime::FlagPtr stop;
  audio::QueuePtr voice, phones, monitor;
  audio::CaptureStatsHandle out_stats, in_stats;
  audio::CaptureFlagsHandle mic_flags, call_flags;
  audio::GainsPtr monitor_gains, voice_gains, phones_gains;
  audio::AudioStatusHandle meters;
  audio::StartProgressPtr start_progress;  // the audio thread's start, step by step
  std::optional<runtime::NamedThread> audio_thread;
  PttPtr ptt;
  bool original = false;            // original-voice mode
  bool duck_1to1 = false;           // an "in" lane runs outside a room
  bool face = false;                // the face client was given this run's session
  std::shared_ptr<RoomParts> room;  // room runs only
};

// The engine's record in the application state, shared by the commands, the
// launch, the stop, the event task and the status snapshot.
//
// Each mutex guards only the fields listed under it. Lock order: `launch_mu`
// first (a launch holds it throughout and takes the others inside it); then
// `engine_mu`, under which a room's own lock may be taken (its status and
// track changes); every other lock is a leaf, taken alone and released before
// another of these is taken (`first_test_mu` only nests the recorder's own
// lock). The status callback runs under `callback_mu` and must not call back
// into the engine.
struct EngineShared {
  AppHandle* app = nullptr;  // the handle lives as long as the process

  // -- Launches: serialises them, so two starts that overlap never leave a run
  // that nothing owns. Held by launch_engine; the exit waits on it (bounded).
  std::timed_mutex launch_mu;

  // -- The run.
  std::mutex engine_mu;  // guards `engine`, `launching`, `stop_in_launch`, `launch_progress`, `launch_began`
  std::unique_ptr<RunningEngine> engine;
  // A launch is building a run that is not stored yet; a stop that comes
  // meanwhile finds no run, so it leaves word for the launch to stop its run
  // as soon as it is stored.
  bool launching = false;
  bool stop_in_launch = false;
  // The audio thread's start while a launch waits for it (the status shows
  // its step), and when the launch began.
  audio::StartProgressPtr launch_progress;
  std::chrono::steady_clock::time_point launch_began{};

  // -- The status the views see, and what tells the tray.
  std::mutex status_mu;  // guards `status`, `error`, `error_code`
  EngineStatusCode status = EngineStatusCode::Idle;
  std::string error;
  std::string error_code;

  std::mutex pending_mu;                                             // guards `pending_error`
  std::optional<std::pair<std::string, std::string>> pending_error;  // (message, code)

  std::mutex callback_mu;  // guards `status_callback` (and is held while it runs)
  std::shared_ptr<StatusCallback> status_callback;

  // -- What a launch keeps for the next one.
  std::mutex reuse_mu;  // guards `reuse_id`
  std::optional<std::string> reuse_id = std::string();

  std::mutex signature_mu;  // guards `config_signature`, `restart_key`, `restart_due`
  std::string config_signature;
  // What the run follows from the saved settings (push-to-talk, the voice
  // mode); none for rooms and the first-run test, which are never restarted
  // for them. Due once the last saved record differs from it.
  std::optional<RestartKey> restart_key;
  bool restart_due = false;

  std::mutex first_test_mu;  // guards `first_test_voice` (the pointer)
  std::shared_ptr<audio::SharedRecorder> first_test_voice = std::make_shared<audio::SharedRecorder>();

  // -- What the event task learns from the lanes while a run lasts.
  std::mutex passthrough_mu;  // guards `last_passthrough`
  std::optional<std::chrono::steady_clock::time_point> last_passthrough;

  // What the room server told about the user's place in the room: reset by
  // each launch, filled by the event task from the room lane's messages.
  struct RoomLive {
    std::string participant_id;
    bool owner = false;
    json roster = nullptr;
  };
  std::mutex room_live_mu;  // guards `room_live`
  RoomLive room_live;

  // The last status each lane reported (by direction), reset by each launch: a
  // view that opens after a lane connected learns it from the snapshot, since
  // the status events went out before it listened.
  std::mutex sessions_mu;  // guards `sessions`
  std::map<std::string, ojson> sessions;

  // -- Late stops still running (each ends by emitting the final status).
  std::atomic<int> late_stops{0};
  std::mutex late_mu;  // with late_cv: a late stop ended
  std::condition_variable late_cv;
  // The application is exiting: late stops cut the old runs' tasks short
  // instead of waiting out their goodbyes.
  runtime::FlagPtr exiting = runtime::new_flag();

  // -- Lock-free: switches and counters read from any thread.
  std::shared_ptr<std::atomic<bool>> duck_enabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint32_t>> call_app_seen = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint32_t> listeners{0};
  std::atomic<float> original_bed_level{0.0f};
  std::atomic<bool> first_test{false};
  std::atomic<bool> in_ready{false};
  // The one-to-one ducking threads still running. The ducking sleeps while its
  // level is settled: whoever changes what it reads (the run, the switches,
  // the bed level, the passthrough) wakes it through `duck_changed`. Its pass
  // stores the last change it had read before it began.
  std::atomic<int> duck_threads{0};
  runtime::Signal duck_wake;
  std::atomic<std::uint64_t> duck_handled{0};
};
// The managed record: registered empty at start-up, built on first lookup.
struct EngSlot {
  std::once_flag once;
  SlotRef shared;
};

void set_engine_status(EngineShared& slot, EngineStatusCode code);
void set_engine_error(EngineShared& slot, std::string message, std::string code);
void set_status_callback(EngineShared& slot, StatusCallback cb);
void refresh_tray_later(AppHandle& app, bool translating);
std::uint64_t unix_now_secs();

// The stop stamp: whole seconds since 1970 of the last stop that found an engine.
std::atomic<std::uint64_t>& stop_stamp();

// ---- status ------------------------------------------------------------------

// The whole snapshot as the views receive it (keys in their fixed order).
ojson engine_status_snapshot(EngineShared& slot);
void emit_engine_state(AppHandle& app, const ojson& status);
// Snapshot, then "vt://state".
void emit_state(EngineShared& slot);

// ---- launch, start, stop -------------------------------------------------------

std::expected<void, std::string> launch_engine(const SlotRef& slot, Settings settings,
                                               std::optional<TicketParams> ticket,
                                               std::optional<RoomJoinPlan> room = std::nullopt);
// The engine's start with a room join in place of the two one-to-one lanes.
std::expected<void, std::string> start_engine(AppHandle& app, std::optional<RoomJoinPlan> room);
// How long a launch waits for the audio thread's start report before the start
// fails (15 s); tests shorten it.
void set_audio_start_limit(std::chrono::milliseconds limit);
void stop_running_engine(const SlotRef& slot);

// ---- events ------------------------------------------------------------------

// The event task of a run: turns every event into its view event until the
// channel ends.
runtime::Task spawn_engine_events(AppHandle& app, std::shared_ptr<StatusCallback> cb, SlotRef slot,
                                  audio::EventReceiver rx);
void handle_engine_event(AppHandle& app, const std::shared_ptr<StatusCallback>& cb, const SlotRef& slot,
                         audio::EngineEvent ev);
void emit_json(AppHandle& app, std::string_view event, const ojson& value);

// ---- commands ------------------------------------------------------------------

// The blocking bodies of the three engine commands (run them on the blocking pool).
std::expected<ojson, std::string> start_translation(AppHandle& app);
ojson stop_translation(AppHandle& app);
ojson get_state(AppHandle& app);

// Original-voice settings.
ojson get_original_mode(AppHandle& app);
std::expected<ojson, std::string> set_original_mode(AppHandle& app, bool hear_original, bool original_bed,
                                                    std::optional<float> original_bed_level);
ojson original_mode_reply(const Settings& s);
// Lays the stored original-voice settings onto a running 1:1 engine.
void apply_bed_gain_live(EngineShared& slot, const Settings& s);

// ---- debounced restart ------------------------------------------------------------

// The one owner of a running translation's restart after a settings change. A
// check waits for a burst of changes to settle and restarts the run at most
// once when either rule holds: the lanes' hellos would now say something else
// (a one-to-one run in translated voice: the languages, the voice, the server),
// or the last saved record changed what the run follows (`restart_key`:
// push-to-talk, the voice mode). Rooms and the first-run test follow neither.
void schedule_hello_check(AppHandle& app);
// The check after its wait (tests call it directly).
void run_hello_check(AppHandle& app, std::uint64_t generation);
std::atomic<std::uint64_t>& hello_generation();
// Scheduled checks not yet over (waiting, or acting: a restart included).
std::atomic<int>& hello_checks_in_flight();
// The wait before a check acts; tests shorten it.
void set_hello_check_delays(std::chrono::milliseconds settle, std::chrono::milliseconds restart_pause);

// ---- settings changes -------------------------------------------------------------

// Lays a saved record onto the running engine under the slot's lock: monitor
// gains (unless the first-run test holds them), microphone and call capture
// switches, and the original-voice mode of a one-to-one call. Nothing when no
// engine runs.
void apply_settings_change(AppHandle& app, const Settings& s);
// Notes whether the saved record changed what the run follows (`restart_due`).
void note_saved_settings(EngineShared& slot, const Settings& s);

// ---- 1:1 call ducking ------------------------------------------------------------

struct DuckTarget {
  bool phones_has_samples = false;
  audio::GainsPtr gains;
};
std::optional<DuckTarget> call_duck_target(EngineShared& slot);
bool passthrough_recent(EngineShared& slot);
void spawn_call_duck_1to1(const SlotRef& slot);
// Wakes the ducking after a change to what it reads; answers the change's number.
std::uint64_t duck_changed(EngineShared& slot);

}  // namespace velmora::engine
