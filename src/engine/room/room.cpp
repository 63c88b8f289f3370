/*
 * Starts, steers and ends the room part of an engine run. A join is decoded and validated, then
 * wrapped in a plan whose build step calls launch_room to create the channels, lanes and tasks and
 * hands them to the engine as parts. The same step publishes the run in the app's room slot, where
 * the live commands find it. Commands that change the room go through with_room, which takes the
 * engine lock before the room lock, and the new state is sent after both are released. At stop,
 * end_room_run empties the slot and lets go of the senders the run still holds.
 */
#include "engine/room/room.hpp"

#include "base/common/random_id.hpp"
#include "base/common/text.hpp"
#include "engine/session/hello.hpp"
#include "storage/settings/language.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <random>
#include <thread>

namespace velmora::room {

namespace {

template <class T>
std::expected<void, std::string> read_field(const json& v, const char* key, T& out) {
  if (v.is_null()) return {};
  try {
    out = v.get<T>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  (void)key;
  return {};
}

}  // namespace

// Accepts an object, read by field name, or an array, read by position in the order of keys.
// Missing fields and a short array keep the defaults of SalaJoin, and unknown object keys are
// ignored. A present null is an error, since it is neither a string nor a boolean. The first bad
// field ends the reading and the half-filled join is dropped.
std::expected<SalaJoin, std::string> sala_join_from_json(const json& v) {
  SalaJoin j;
  // The index ties texts and keys together: 0 to 5 are strings and 6 is the owner flag. A new
  // field must keep both lists, the bound in read_at and the limits of 7 in step.
  std::string* texts[] = {&j.room, &j.speaks, &j.hears, &j.displayName, &j.role, &j.callVoice};
  const char* keys[] = {"room", "speaks", "hears", "displayName", "role", "callVoice", "owner"};
  auto read_at = [&](int i, const json& x) -> std::expected<void, std::string> {
    if (i < 6) {
      if (!x.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", x.type_name()));
      *texts[i] = x.get<std::string>();
      return {};
    }
    if (!x.is_boolean()) return std::unexpected(fmt::format("invalid type: {}, expected a boolean", x.type_name()));
    j.owner = x.get<bool>();
    return {};
  };
  if (v.is_object()) {
    for (int i = 0; i < 7; ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) continue;
      if (auto r = read_at(i, *it); !r) return std::unexpected(r.error());
    }
    return j;
  }
  if (v.is_array()) {
    if (v.size() > 7) return std::unexpected(fmt::format("invalid length {}, expected at most 7 elements", v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto r = read_at(static_cast<int>(i), v[i]); !r) return std::unexpected(r.error());
    return j;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct SalaJoin", v.type_name()));
}

// Writes the same field names that sala_join_from_json reads, so the output can be decoded again.
ojson sala_join_json(const SalaJoin& j) {
  ojson o = ojson::object();
  o["room"] = j.room;
  o["speaks"] = j.speaks;
  o["hears"] = j.hears;
  o["displayName"] = j.displayName;
  o["role"] = j.role;
  o["callVoice"] = j.callVoice;
  o["owner"] = j.owner;
  return o;
}

// The match is exact: an empty role or "Listener" counts as a participant.
bool is_listener(const SalaJoin& j) { return j.role == "listener"; }

// Returns the error code of the first failed check, or nullopt for a good join. A listener's
// speaks field is not looked at, because room_hello leaves it out. A participant may also use
// "auto" there.
std::optional<std::string> validate_sala_join(const SalaJoin& j) {
  if (j.room.size() < 4 || j.room.size() > 64) return "invalid_room";
  // Read as unsigned char because isalnum is undefined for negative values; the 0x80 test keeps
  // the locale from admitting non-ASCII letters.
  for (unsigned char c : j.room)
    if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return "invalid_room";
  if (!is_listed_language(j.hears)) return "invalid_language";
  if (is_listener(j)) return std::nullopt;
  if (j.speaks != "auto" && !is_listed_language(j.speaks)) return "invalid_language";
  return std::nullopt;
}

// Uses the first ten of the sixteen bytes and gives a 3-4-3 pattern of letters, twelve characters
// with the dashes, which satisfies the room rule of validate_sala_join. A byte of 27 gives 27 % 26
// = 1, the letter b.
std::string room_id_from_uuid(std::span<const std::uint8_t, 16> b) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string out;
  for (int j = 0; j < 10; ++j) {
    if (j == 3 || j == 7) out.push_back('-');
    out.push_back(kLetters[b[static_cast<std::size_t>(j)] % 26]);
  }
  return out;
}

std::string new_sala_id() { return room_id_from_uuid(random_uuid_bytes()); }

// Filters the session id down to the permitted ASCII characters, so "a b/c" becomes "abc". If
// nothing is left, a random id is made, and then two calls with the same input give different
// results.
std::string participant_id(const std::string& session_id) {
  std::string kept;
  for (unsigned char c : session_id) {
    bool ok = (c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_' || c == ':';
    if (ok) kept.push_back(static_cast<char>(c));
    // Counts kept characters, not read ones, so dropped characters do not use up the limit of 48.
    if (kept.size() == 48) break;
  }
  if (!kept.empty()) return kept;
  std::array<std::uint8_t, 4> b{};
  random_bytes(b);
  return fmt::format("pc-{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3]);
}

// Optional fields are left out rather than sent empty: speaks and voice for a listener, voice when
// it is blank after trimming, and owner when it is false.
json room_hello(const SalaJoin& j, const std::string& pid, const std::string& voice_id) {
  json h = json::object();
  h["type"] = "hello";
  h["v"] = 2;
  h["mode"] = "room";
  h["room"] = j.room;
  h["participant_id"] = pid;
  h["display_name"] = ticket::truncate_chars(j.displayName, 80);
  h["hears"] = j.hears;
  bool listener = is_listener(j);
  h["role"] = listener ? "listener" : "participant";
  if (!listener) {
    h["speaks"] = j.speaks.empty() ? std::string("auto") : j.speaks;
    std::string voice(trim_ascii_space(voice_id));
    if (!voice.empty()) h["voice"] = voice;
  }
  if (j.owner) h["owner"] = true;
  return h;
}

std::shared_ptr<RoomSlot> room_slot(AppHandle& app) { return app.states().get_or_manage<RoomSlot>(); }

namespace {

// The host is looked up at each call, so the provider follows links that are registered or
// replaced later.
std::function<std::string()> mic_name_provider() {
  return [] {
    auto host = engine::engine_links().host;
    return host.default_device_names ? host.default_device_names().first : std::string();
  };
}

// Serves both kinds of lane. The room lane passes its room and role with join set, which blanks
// the purpose; the call-voice lane passes empty texts and keeps the purpose from the parameters.
std::shared_ptr<ticket::TicketContext> lane_ticket_context(const engine::TicketParams& t, std::string room, bool join,
                                                           std::string role) {
  auto ctx = ticket::make_ticket_context(t.base_url);
  ctx->room = std::move(room);
  ctx->join = join;
  ctx->role = std::move(role);
  ctx->purpose = join ? std::string() : t.purpose;
  ctx->legal_gate = t.legal_gate;
  ctx->token_provider = t.token;
  ctx->mic_name_provider = mic_name_provider();
  return ctx;
}

}  // namespace

// Wires a run in the order its parts depend on each other: the call voice first, because the
// microphone fan-out needs it, then the microphone path, then the room lane that reads the
// fan-out's output, and last the detector for the call's audio. What the engine must feed or start
// itself is returned in the result.
RoomLaunchResult launch_room(RoomLaunch in) {
  RoomLaunchResult out;
  auto run = std::make_shared<RoomRun>();
  run->join = in.join;
  run->mic_flags = in.mic_flags;
  const bool listener = is_listener(in.join);
  // The user's own voice is translated only when "what I say" is on.
  const bool translate_out = !listener && in.settings.translateOut && in.join.callVoice != "original";

  // Call voice: the call gets a translated session of its own.
  if (in.join.callVoice == "auto" && !listener && translate_out) {
    // A template for the factory below; it is never started itself, and so has no capture or play
    // gate.
    auto proto = std::make_shared<session::LaneConfig>();
    proto->name = "out";
    proto->server_url = in.settings.serverUrl;
    proto->hello = session::build_lane_hello(in.settings, "out");
    proto->player = in.voice;
    proto->second_player = in.monitor;
    proto->events = in.events;
    proto->stop = in.stop;
    proto->tls_ca_file = in.tls_ca_file;
    if (in.ticket) {
      proto->ticket = lane_ticket_context(*in.ticket, "", false, "");
      std::string dst = proto->hello.contains("dst") && proto->hello["dst"].is_string()
                            ? proto->hello["dst"].get<std::string>()
                            : std::string();
      auto host = engine::engine_links().host;
      // Lip sync needs a ticket, a target language and a linked window side. The face session is
      // set before lip_sync is switched on, so no lane starts with lip sync ahead of it.
      if (!dst.empty() && host.set_face_session) {
        host.set_face_session(
            engine::FaceSessionInfo{in.ticket->base_url, in.ticket->token, dst, in.voice, in.monitor});
        proto->lip_sync = true;
        out.face = true;
      }
    }
    auto factory = [proto](audio::LaneReceiver rx, call_voice::PlayGatePtr gate) {
      // Each session gets its own config because the receiver and the gate belong to that session
      // alone. Queues, stop flag and ticket context are shared with the template, so later
      // sessions reuse the same ticket context.
      auto lane = std::make_shared<session::LaneConfig>();
      lane->play_gate = std::move(gate);
      lane->name = proto->name;
      lane->server_url = proto->server_url;
      lane->hello = proto->hello;
      lane->ticket = proto->ticket;
      lane->capture = std::move(rx);
      lane->player = proto->player;
      lane->second_player = proto->second_player;
      lane->lip_sync = proto->lip_sync;
      lane->events = proto->events;
      lane->stop = proto->stop;
      lane->tls_ca_file = proto->tls_ca_file;
      return session::spawn_session(lane);
    };
    run->call_voice = call_voice::new_call_voice(factory, in.events, in.mic_flags, in.voice);
  }

  // Tracks, and the microphone's way into the room.
  run->tracks = session::new_track_table();
  auto [room_tx, room_rx] = audio::lane_channel();
  if (!listener) {
    auto [mic_tx, mic_rx] = audio::lane_channel();
    // The voice queue goes either to this capture or to the fan-out below, never to both: with
    // "original" the fan-out receives it and this field is null.
    out.mic_feed = audio::LaneCapture{
        {}, std::move(mic_tx), in.mic_flags, in.out_stats, in.join.callVoice == "original" ? nullptr : in.voice};
    std::optional<audio::LaneSender> extra;
    // With a call voice present the translated speech comes from its own sessions, so a second out
    // lane is not fed.
    if (translate_out && !run->call_voice) {
      auto [out_tx, out_rx] = audio::lane_channel();
      extra = std::move(out_tx);
      out.out_lane_input = std::move(out_rx);
    }
    run->tasks.push_back(call_voice::spawn_mic_fanout(std::move(mic_rx), std::move(extra), run->call_voice,
                                                      in.join.callVoice == "original" ? in.voice : nullptr,
                                                      std::move(room_tx)));
  } else {
    // A listener sends no audio, but the room lane still needs a capture channel. Holding the
    // sender keeps that channel from losing its only sender until end_room_run drops it.
    run->idle_room_sender = std::move(room_tx);
  }

  // The room lane.
  run->participant_id = participant_id(in.settings.sessionId);
  auto lane = std::make_shared<session::LaneConfig>();
  lane->name = "room";
  lane->server_url = in.settings.serverUrl;
  lane->hello = room_hello(in.join, run->participant_id, in.settings.voiceId);
  if (in.ticket)
    lane->ticket = lane_ticket_context(*in.ticket, in.join.room, true, listener ? "listener" : "participant");
  lane->capture = std::move(room_rx);
  lane->player = audio::new_playback_queue();
  lane->tracks = run->tracks;
  lane->events = in.events;
  lane->stop = in.stop;
  lane->tls_ca_file = in.tls_ca_file;
  auto [cmd_tx, cmd_rx] = runtime::unbounded_channel<session::LaneCommand>();
  lane->commands = std::make_shared<session::LaneCommandReceiver>(std::move(cmd_rx));
  run->commands = std::move(cmd_tx);
  // The run and the lane share this object, so a later change of language is visible to the lane
  // without a new session.
  run->hears = std::make_shared<session::SharedText>(in.join.hears);
  lane->hears = run->hears;
  lane->speaks = std::make_shared<session::SharedText>("");
  {
    std::lock_guard lock(run->info_mu);
    run->info_speaks = in.join.speaks;
    run->info_hears = in.join.hears;
  }
  // Spawned only when the config is complete and the status texts are set, since the session
  // shares the config from here on.
  run->tasks.push_back(session::spawn_session(lane));

  // The call's audio feeds the call-speech detector of the call voice.
  if (run->call_voice) {
    auto [call_tx, call_rx] = audio::lane_channel();
    out.call_feed_sender = std::move(call_tx);
    run->tasks.push_back(call_voice::spawn_call_speech_detector(std::move(call_rx), run->call_voice));
  }
  out.run = run;
  return out;
}

// ---- commands ------------------------------------------------------------------

namespace {

// The room of the running engine under the slot's engine lock.
template <class F>
auto with_room(AppHandle& app, F&& f) {
  // Runs f under the engine lock and then the room lock; code that needs both must take them in
  // this order. f must not take either again. While the engine is stopped f sees a null run, even
  // if the slot still holds one.
  auto slot = engine::engine_slot(app);
  auto rooms = room_slot(app);
  std::lock_guard engine_lock(slot->engine_mu);
  bool running = slot->engine != nullptr;
  std::lock_guard room_lock(rooms->mu);
  return f(running, running ? rooms->run : nullptr);
}

void emit_state_now(AppHandle& app) {
  auto slot = engine::engine_slot(app);
  engine::emit_state(*slot);
}

// Trims the text first, so " pt " is looked up as "pt". The errors tell apart an unlisted
// language, a stopped engine, an engine without a room, and a lane that no longer takes commands.
std::expected<void, std::string> change_language(AppHandle& app, const std::string& text, bool hears) {
  std::string lang(trim_ascii_space(text));
  if (!is_listed_language(lang)) return std::unexpected(std::string("invalid_language"));
  auto r = with_room(app, [&](bool running, const RoomRunPtr& run) -> std::expected<void, std::string> {
    if (!running) return std::unexpected(std::string("not_running"));
    if (!run || !run->commands) return std::unexpected(std::string("not_in_sala"));
    if (hears && run->hears) run->hears->set(lang);
    bool sent = run->commands->send(hears ? session::LaneCommand::hears(lang) : session::LaneCommand::speaks(lang));
    if (!sent) return std::unexpected(std::string("session_closed"));
    // Reached only after the command was accepted, so the status does not show a language that was
    // never sent.
    std::lock_guard lock(run->info_mu);
    (hears ? run->info_hears : run->info_speaks) = lang;
    return {};
  });
  // Sent after with_room has returned, with both locks released.
  if (r) emit_state_now(app);
  return r;
}

}  // namespace

ojson room_status_json(RoomRun& run, const engine::EngineShared::RoomLive& live, ojson agent_view) {
  ojson o = ojson::object();
  std::string speaks, hears;
  {
    // Both texts are copied under one lock, so the status cannot mix values from the middle of a
    // write.
    std::lock_guard lock(run.info_mu);
    speaks = run.info_speaks;
    hears = run.info_hears;
  }
  // The longest wait over the room's voices, and whether any is playing.
  std::uint64_t longest = 0;
  bool playing = false;
  if (run.tracks)
    for (const auto& q : run.tracks->players) {
      std::uint64_t n = audio::queued_samples(*q);
      longest = std::max(longest, n);
      playing = playing || n > 0;
    }
  // With a call voice its live switch counts, since it may have changed after the join; otherwise
  // the choice made at the join stands.
  bool call_original = run.call_voice ? run.call_voice->original.load() : run.join.callVoice == "original";
  std::optional<std::uint64_t> agent_every;
  if (live.roster.is_object()) {
    auto v = live.roster.find("vision");
    if (v != live.roster.end() && v->is_object()) {
      auto e = v->find("every_s");
      // Only a whole number of zero or more is accepted. A value of 5 gives agentSees true and
      // agentEveryS 5; -1, 2.5 or a missing entry gives false and null.
      if (e != v->end() && (e->is_number_unsigned() || (e->is_number_integer() && e->get<std::int64_t>() >= 0)))
        agent_every = e->get<std::uint64_t>();
    }
  }
  o["room"] = run.join.room;
  o["role"] = is_listener(run.join) ? "listener" : "participant";
  o["speaks"] = speaks;
  o["hears"] = hears;
  o["callVoice"] = call_original ? "original" : "translated";
  o["owner"] = live.owner || run.join.owner;
  o["participantId"] = live.participant_id;
  o["roster"] = to_ordered(live.roster);
  // The longest queue decides, not the sum: voices with 8000 and 4000 samples waiting give 0.5.
  o["bufferedS"] = f32_view_o(static_cast<float>(longest) / 16000.0f);
  o["callVoiceAuto"] = run.call_voice != nullptr;
  o["callSpeech"] = run.call_voice ? run.call_voice->call_speech.load() : false;
  o["roomVoicePlaying"] = playing;
  o["callDucked"] = false;
  o["agentSees"] = agent_every.has_value();
  o["agentEveryS"] = agent_every ? ojson(static_cast<std::uint32_t>(*agent_every)) : ojson(nullptr);
  o["agentView"] = std::move(agent_view);
  return o;
}

// Nothing is started here. The validation result travels in the plan, and build does the work when
// it is called. The closures copy the join but keep only a pointer to the app handle, which must
// therefore outlive the plan and the parts made from it.
engine::RoomJoinPlan room_join_plan(AppHandle& app, const SalaJoin& join) {
  engine::RoomJoinPlan plan;
  plan.participant = !is_listener(join);
  plan.call_voice_original = join.callVoice == "original";
  plan.invalid = validate_sala_join(join);
  AppHandle* handle = &app;
  plan.build = [handle, join](engine::RoomRequest& req) {
    RoomLaunch in;
    in.join = join;
    in.settings = req.settings;
    in.ticket = req.ticket;
    in.voice = req.voice;
    in.monitor = req.monitor;
    in.mic_flags = req.mic_flags;
    in.out_stats = req.out_stats;
    in.events = req.events;
    in.stop = req.stop;
    RoomLaunchResult res = launch_room(std::move(in));
    engine::RoomParts parts;
    parts.mic_feed = std::move(res.mic_feed);
    parts.out_lane_input = std::move(res.out_lane_input);
    parts.has_call_voice = res.run->call_voice != nullptr;
    parts.face = res.face;
    if (res.call_feed_sender) {
      // The call's audio only feeds the speech detector; playing any of the
      // room's voices or the call voice keeps it from counting as the call. It
      // uses the run's call switches and counters, so live gate changes reach
      // it and the status shows its level and seconds.
      std::vector<audio::QueuePtr> guards{req.voice, req.monitor, req.phones};
      for (const auto& q : res.run->tracks->players) guards.push_back(q);
      parts.call_feed = audio::LaneCapture{std::move(guards), std::move(*res.call_feed_sender), req.call_flags,
                                           req.in_stats, nullptr};
      parts.call_feed_is_call_voice = true;
    }
    // Ownership of the tasks passes to the parts. The clear leaves the run's list definitely
    // empty, which a move alone does not promise for every type.
    parts.tasks = std::move(res.run->tasks);
    res.run->tasks.clear();
    for (const auto& q : res.run->tracks->players) parts.track_queues.push_back(q);
    for (const auto& g : res.run->tracks->gains) parts.track_gains.push_back(g);
    auto run = res.run;
    parts.run = run;
    // Held weakly so that the status closure does not keep the engine slot alive; once the slot is
    // gone, the status uses default live values.
    std::weak_ptr<engine::EngineShared> weak_slot = engine::engine_slot(*handle);
    parts.room_status = [run, handle, weak_slot] {
      engine::EngineShared::RoomLive live;
      if (auto slot = weak_slot.lock()) {
        // Held only for the copy, so the window side is called below without this lock.
        std::lock_guard lock(slot->room_live_mu);
        live = slot->room_live;
      }
      auto host = engine::engine_links().host;
      ojson view = host.agent_view_status ? host.agent_view_status(*handle) : ojson(nullptr);
      return room_status_json(*run, live, std::move(view));
    };
    parts.on_stop = [handle] { end_room_run(*handle); };
    {
      auto rooms = room_slot(*handle);
      // The run becomes visible to the commands only here, after its lanes and parts are complete.
      std::lock_guard lock(rooms->mu);
      rooms->run = run;
    }
    return parts;
  };
  return plan;
}

// Takes the run out under the lock and tears it down outside it. A second call finds the slot
// empty and does nothing.
void end_room_run(AppHandle& app) {
  RoomRunPtr run;
  {
    auto rooms = room_slot(app);
    std::lock_guard lock(rooms->mu);
    run.swap(rooms->run);
  }
  if (!run) return;
  if (run->call_voice) call_voice::shut_down_call_voice(*run->call_voice);
  // Dropped by hand because the status closure may still hold the run, so its destructor cannot be
  // relied on to release the senders now.
  run->commands.reset();
  run->idle_room_sender.reset();
}

std::expected<ojson, std::string> start_sala_blocking(AppHandle& app, const SalaJoin& join,
                                                      const StartWithJoin& start) {
  // Checked before the stop, so a bad join leaves the running engine alone.
  if (auto bad = validate_sala_join(join)) return std::unexpected(*bad);
  auto slot = engine::engine_slot(app);
  // The pause applies only when something was stopped; it blocks the calling thread, as does the
  // stop.
  if (engine::engine_running(*slot)) {
    engine::stop_engine(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  if (!start) return std::unexpected(std::string("salas indisponíveis nesta versão"));
  if (auto r = start(app, join); !r) return std::unexpected(r.error());
  return engine::engine_status_snapshot(*engine::engine_slot(app));
}

void set_sala_volume(AppHandle& app, float volume) {
  // NaN is handled first because clamp would pass it through, as its comparisons are all false.
  // Otherwise 2.0 becomes 1.5 and -1.0 becomes 0.
  float gain = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.5f);
  with_room(app, [&](bool, const RoomRunPtr& run) {
    if (!run || !run->tracks) return 0;
    for (auto& g : run->tracks->gains) {
      g->left.store(audio::clamp_gain(gain));
      g->right.store(audio::clamp_gain(gain));
    }
    return 0;
  });
}

std::expected<void, std::string> set_sala_hears(AppHandle& app, const std::string& hears) {
  return change_language(app, hears, true);
}

std::expected<void, std::string> set_sala_speaks(AppHandle& app, const std::string& speaks) {
  return change_language(app, speaks, false);
}

// "auto" is a choice for the join only and is refused here. Without a room or a call voice, a null
// pointer goes to switch_call_voice, which decides the answer. The state is sent only when that
// answer is true.
std::expected<bool, std::string> set_sala_call_voice(AppHandle& app, const std::string& voice) {
  if (voice != "original" && voice != "translated") return std::unexpected(std::string("invalid_call_voice"));
  bool original = voice == "original";
  auto r = with_room(app, [&](bool running, const RoomRunPtr& run) -> std::expected<bool, std::string> {
    if (!running) return std::unexpected(std::string("not_running"));
    return call_voice::switch_call_voice(run ? run->call_voice : nullptr, original);
  });
  if (r && *r) emit_state_now(app);
  return r;
}

// Works for any running engine, with or without a room, so it takes the engine lock alone. The
// inner scope ends that lock before the state is sent.
std::expected<bool, std::string> set_mic_muted(AppHandle& app, bool muted) {
  auto slot = engine::engine_slot(app);
  {
    std::lock_guard lock(slot->engine_mu);
    if (!slot->engine) return std::unexpected(std::string("not_running"));
    if (slot->engine->mic_flags) slot->engine->mic_flags->muted.store(muted);
  }
  engine::emit_state(*slot);
  return muted;
}

}  // namespace velmora::room
