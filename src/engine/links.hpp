#pragma once
// Where the engine meets the parts built beside it: the audio thread, the lane
// sessions and the window side. Each is a small set of callables registered at
// start-up; while one is missing the engine runs without it by the rules for
// "absent" (no tray to refresh, no meeting window to close, no key source...).
#include "audio/contract/playback_queue.hpp"
#include "base/common/app_handle.hpp"
#include "base/common/json.hpp"
#include "audio/contract/audio_start.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/flag.hpp"
#include "base/runtime/task.hpp"
#include "storage/settings/settings.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine {

// ---- the audio thread "vt-audio" ---------------------------------------------

// The body of "vt-audio": starts from the run's record, sends exactly one
// start report, then runs until the stop channel ends (the engine's stop drops
// its sender).
using AudioThreadBody = std::function<void(audio::AudioThreadConfig, audio::StopReceiver, audio::StartReportSender)>;

// ---- the lane sessions -------------------------------------------------------

// What a run hands to session tickets (ticket mode only). One record is shared
// by every lane of a run so the lanes can share one ticket; the session side
// keeps its own per-run state in `context`.
struct TicketSpec {
  std::string base_url;
  std::string room;
  std::string visibility;
  std::string purpose;
  bool legal_gate = true;
  std::function<std::string()> token;  // the current access token, each call

  std::mutex mu;
  std::shared_ptr<void> context;  // the session side's cache, built on first use
};

struct LaneSpec {
  std::string name;        // "out" or "in"
  std::string server_url;  // used without a ticket
  json hello = json::object();
  std::shared_ptr<TicketSpec> ticket;  // null without ticket mode
  audio::LaneReceiver capture;
  audio::QueuePtr player;
  audio::QueuePtr second_player;  // "out": the monitor queue
  bool lip_sync = false;
  audio::EventSender events;
  runtime::FlagPtr stop;
};

using LaneSpawner = std::function<runtime::Task(std::shared_ptr<LaneSpec>)>;

// ---- the window side ---------------------------------------------------------

struct FaceSessionInfo {
  std::string base_url;
  std::function<std::string()> token;
  std::string target_lang;
  audio::QueuePtr voice, monitor;
};

struct EngineHost {
  // Closes the meeting window when open (saving its bounds). Never fails.
  std::function<void(AppHandle&)> close_meeting_window;
  // Whether the meeting window's state records a meeting.
  std::function<bool(AppHandle&)> meeting_recorded;
  // Refreshes the tray for the flag on the main thread (posted; may run later).
  std::function<void(AppHandle&, bool translating)> refresh_tray;
  // Brings the bar (views ready) or the sign-in window forward.
  std::function<void(AppHandle&)> show_main_window;
  // Starts the push-to-talk key source with the portal trigger text.
  std::function<void(const std::string& trigger)> spawn_hotkey_thread;
  // The face client's session link: set before a lane with lip sync starts,
  // cleared (nullopt) by the stop; the client re-synchronises itself.
  std::function<void(std::optional<FaceSessionInfo>)> set_face_session;
  // Told when a stop took a run out of the slot (the agent view switches off).
  std::function<void(AppHandle&)> on_engine_stopped;
  // Names of the devices that capture and playback would use now.
  std::function<std::pair<std::string, std::string>()> default_device_names;
  // Every message of the room lane, as the event task takes it (the agent view
  // follows the roster and the server's picture requests).
  std::function<void(AppHandle&, const json&)> on_room_message;
  // The agentView part of a room's status. Called under the slot's engine
  // lock: it must not take that lock itself.
  std::function<ojson(AppHandle&)> agent_view_status;
};

struct EngineLinks {
  AudioThreadBody audio_thread;
  LaneSpawner spawn_lane;
  EngineHost host;
};

// Process-wide links; set once at start-up (tests replace them).
void set_engine_links(EngineLinks links);
EngineLinks engine_links();

// The audio side's "vt-audio" body.
AudioThreadBody linked_audio_thread();
// What the sound server has answered this process so far (it moves while a
// slow server works through a start).
std::uint64_t sound_server_answers();
// Whether the sound server answers a round trip now (waits up to `limit`).
bool sound_server_answering(std::chrono::milliseconds limit);
// Registers it as the engine's audio thread (other links kept). Call once at
// start-up, before the first engine start.
void install_engine_audio();
// Registers the lane sessions (engine/session) as the engine's lane spawner
// (other links kept). Call once at start-up, before the first engine start.
void install_engine_lanes();

}  // namespace velmora::engine
