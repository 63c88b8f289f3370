#pragma once
// Rooms ("sala"): a shared translated conversation in which every participant
// speaks and hears a language of their own. One "room" lane replaces the two
// one-to-one lanes; for a participant in a call elsewhere, the call voice decides
// what goes into that call's microphone.
#include "audio/contract/playback_queue.hpp"
#include "engine/call_voice/call_voice.hpp"
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"
#include "engine/internal.hpp"
#include "audio/contract/events.hpp"
#include "audio/contract/lanes.hpp"
#include "engine/session/session.hpp"
#include "storage/settings/settings.hpp"
#include "engine/ticket/ticket.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::room {

struct SalaJoin {
  std::string room;
  std::string speaks;
  std::string hears;
  std::string displayName;
  std::string role;
  std::string callVoice;
  bool owner = false;
};

// From the views' JSON: an object (every key optional, unknown keys ignored) or
// an array of the fields in order. The error is the reader's message.
std::expected<SalaJoin, std::string> sala_join_from_json(const json& v);
ojson sala_join_json(const SalaJoin& j);

bool is_listener(const SalaJoin& j);
// Nothing when valid, else "invalid_room" or "invalid_language".
std::optional<std::string> validate_sala_join(const SalaJoin& j);

// A fresh room id: three lowercase groups of 3, 4 and 3 letters.
std::string new_sala_id();
std::string room_id_from_uuid(std::span<const std::uint8_t, 16> uuid);

// settings.sessionId reduced to [A-Za-z0-9-._:], first 48; else "pc-" + 8 hex digits.
std::string participant_id(const std::string& session_id);
// The room hello (keys in byte order).
json room_hello(const SalaJoin& j, const std::string& participant_id, const std::string& voice_id);

// ---- the room part of a run -------------------------------------------------------

// What a room run keeps; reached by the room commands and the status snapshot.
struct RoomRun {
  SalaJoin join;
  std::string participant_id;
  session::TrackTablePtr tracks;
  session::SharedTextPtr hears;  // the lane's hears for its next connection
  std::mutex info_mu;            // guards speaks / hears as the status shows them
  std::string info_speaks, info_hears;
  std::optional<session::LaneCommandSender> commands;
  call_voice::CallVoicePtr call_voice;
  audio::CaptureFlagsHandle mic_flags;
  std::optional<audio::LaneSender> idle_room_sender;  // a listener keeps the lane's input open
  std::vector<runtime::Task> tasks;
};
using RoomRunPtr = std::shared_ptr<RoomRun>;

// Managed state: the room of the running engine, or none. Lock order: the engine
// slot's engine lock first, then this one.
struct RoomSlot {
  std::mutex mu;
  RoomRunPtr run;
};
std::shared_ptr<RoomSlot> room_slot(AppHandle& app);

struct RoomLaunch {
  SalaJoin join;
  Settings settings;
  std::optional<engine::TicketParams> ticket;
  audio::QueuePtr voice, monitor;
  audio::CaptureFlagsHandle mic_flags;
  audio::CaptureStatsHandle out_stats;
  audio::EventSender events;
  runtime::FlagPtr stop;
  // For tests on loopback: the translation server's CA.
  std::string tls_ca_file;
};

struct RoomLaunchResult {
  RoomRunPtr run;
  // The microphone's feed for the audio thread (participants only).
  std::optional<audio::LaneCapture> mic_feed;
  // When the user's voice needs an ordinary "out" lane: its input.
  std::optional<audio::LaneReceiver> out_lane_input;
  // With a call voice: the call feed's channel end, to hand the audio thread.
  std::optional<audio::LaneSender> call_feed_sender;
  // The call voice gave the face client this run's session.
  bool face = false;
};

// Builds the room part of a run: call voice, track table, microphone fan-out,
// participant id, room ticket context, hello, and the "room" lane's task.
RoomLaunchResult launch_room(RoomLaunch in);

// The room part of a run as the engine's launch takes it: the join's check and
// flags, and the builder of the room's lanes and tasks. The built run is also
// kept in the application's RoomSlot for the room commands; its stop ends it.
engine::RoomJoinPlan room_join_plan(AppHandle& app, const SalaJoin& join);

// The "sala" value of the engine status for a room run: the run, what the room
// server told (the slot's room record) and the agent view's part.
ojson room_status_json(RoomRun& run, const engine::EngineShared::RoomLive& live, ojson agent_view);

// The engine stop's part: the room record leaves the slot, the call voice's
// session ends and the room lane's command sender is dropped.
void end_room_run(AppHandle& app);

// ---- commands ------------------------------------------------------------------

// Starts the engine with a room join (the engine's start with a join).
using StartWithJoin = std::function<std::expected<void, std::string>(AppHandle&, const SalaJoin&)>;

// The blocking body of `start_sala`: checks the join (a refused join leaves a
// running engine alone), stops a running engine and waits 400 ms, starts with
// the join, and answers the engine status snapshot or the start's error text.
std::expected<ojson, std::string> start_sala_blocking(AppHandle& app, const SalaJoin& join, const StartWithJoin& start);

void set_sala_volume(AppHandle& app, float volume);
std::expected<void, std::string> set_sala_hears(AppHandle& app, const std::string& hears);
std::expected<void, std::string> set_sala_speaks(AppHandle& app, const std::string& speaks);
std::expected<bool, std::string> set_sala_call_voice(AppHandle& app, const std::string& voice);
std::expected<bool, std::string> set_mic_muted(AppHandle& app, bool muted);

}  // namespace velmora::room
