#include "engine/internal.hpp"
#include "base/runtime/async.hpp"
#include "base/common/random_id.hpp"
#include "engine/run_settings.hpp"
#include "engine/session/hello.hpp"
#include "storage/settings/normalize.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <random>
#include <utility>

namespace velmora::engine {

namespace {

constexpr const char* kServerUrlError =
    "informe a URL do servidor em Ajustes (ex.: wss://<pod>-8010.proxy.runpod.net/ws)";
constexpr const char* kNoDirectionError = "ative pelo menos uma direção (o que eu falo / o que eles falam)";
constexpr const char* kNoReportError = "a thread de áudio terminou sem responder";
constexpr const char* kLateReportError = "a thread de áudio não respondeu a tempo";
constexpr const char* kExitingError = "o aplicativo está fechando";
constexpr const char* kStalledError = "o servidor de som parou de responder";

// Opening the devices takes a second or two, and on a loaded machine the sound
// server can take many more while it still answers: the start is given up
// only when neither the audio thread's steps nor the server's answers have
// moved for this long. A device that hangs in its open then no longer holds
// the start lock (and every later start) with it.
std::atomic<std::int64_t> g_start_limit_ms{15000};
// Whatever moves, a start never takes longer than this.
constexpr auto kStartCap = std::chrono::minutes(2);
// How often the wait looks at the progress.
constexpr auto kProgressLook = std::chrono::milliseconds(250);

std::string new_room_id() { return random_base64_id(); }

// Moves the microphone straight into the voice queue (original-voice mode).
runtime::Task spawn_playback_pump(audio::LaneReceiver rx, audio::QueuePtr voice, runtime::FlagPtr stop) {
  auto body = [rx = std::move(rx), voice, stop]() mutable -> runtime::awaitable<void> {
    for (;;) {
      while (auto chunk = rx.try_recv()) audio::append_samples(*voice, *chunk);
      if (rx.status() == runtime::RecvStatus::Closed || stop->is_set()) break;
      auto a = runtime::arms(stop->wait_point(), rx.wait_point());
      co_await runtime::race(a);
    }
  };
  return runtime::spawn(std::move(body));
}

// What kind of run a start makes: the original voice, the first test, an
// ordinary one-to-one run or a room's.
struct RunKind {
  bool original = false;
  bool first_test = false;
  bool ordinary = false;
};

// Checks what the start asks for and fits the settings to it: the original
// voice translates nothing, a room has no "in" lane.
std::expected<RunKind, std::string> check_request(Settings& s, std::optional<TicketParams>& ticket,
                                                  const std::optional<RoomJoinPlan>& room) {
  RunKind k;
  k.original = !room && s.voiceMode == "original";
  if (k.original) {
    ticket.reset();
    s.translateOut = false;
    s.translateIn = false;
  } else {
    if (!ticket && (s.serverUrl.empty() || s.serverUrl.find("<pod>") != std::string::npos))
      return std::unexpected(std::string(kServerUrlError));
    if (room) {
      if (room->invalid) return std::unexpected(*room->invalid);
      s.translateIn = false;
      s.translateOut = room->participant && s.translateOut && !room->call_voice_original;
    } else if (!s.translateOut && !s.translateIn) {
      return std::unexpected(std::string(kNoDirectionError));
    }
  }
  k.first_test = !k.original && !room && s.firstTest;
  k.ordinary = !k.original && !k.first_test && !room;
  return k;
}

// Forgets what the last run left in the slot and says the start began.
void reset_slot_for_launch(EngineShared& slot, const Settings& s, const RunKind& k) {
  {
    std::lock_guard lock(slot.signature_mu);
    slot.config_signature = k.ordinary ? session::engine_config_signature(s) : std::string();
    slot.restart_key = k.ordinary || k.original ? std::optional(restart_key(s)) : std::nullopt;
    slot.restart_due = false;
  }
  slot.first_test.store(s.firstTest);
  slot.generation.fetch_add(1);
  duck_changed(slot);  // the former run's ducking ends
  {
    std::lock_guard lock(slot.pending_mu);
    slot.pending_error.reset();
  }
  {
    std::lock_guard lock(slot.room_live_mu);
    slot.room_live = {};
  }
  {
    std::lock_guard lock(slot.sessions_mu);
    slot.sessions.clear();
  }
  set_engine_status(slot, EngineStatusCode::Starting);
  slot.listeners.store(0);
}

// An ordinary run's room id: the one kept for it (a room link shared before the
// start), else a fresh one. Other runs have none.
std::string take_room_id(EngineShared& slot, const RunKind& k) {
  if (!k.ordinary) return {};
  std::string room_id;
  {
    std::lock_guard lock(slot.reuse_mu);
    if (slot.reuse_id && !slot.reuse_id->empty()) room_id = std::exchange(*slot.reuse_id, std::string());
  }
  if (room_id.empty()) room_id = new_room_id();
  return room_id;
}

std::shared_ptr<TicketSpec> ticket_spec_for(const std::optional<TicketParams>& ticket, const std::string& room_id,
                                            const Settings& s) {
  if (!ticket) return nullptr;
  auto spec = std::make_shared<TicketSpec>();
  spec->base_url = ticket->base_url;
  spec->room = room_id;
  spec->visibility = s.roomVisibility;
  spec->purpose = ticket->purpose;
  spec->legal_gate = ticket->legal_gate;
  spec->token = ticket->token;
  return spec;
}

// The run's queues, gains, switches and counters, and the slot's per-run
// records reset; the first test records what the monitor plays.
std::unique_ptr<RunningEngine> new_run(EngineShared& slot, const Settings& s, std::string room_id, bool original) {
  auto run = std::make_unique<RunningEngine>();
  run->room_id = std::move(room_id);
  run->original = original;
  run->voice = audio::new_playback_queue();
  run->voice_gains = audio::new_output_gains(true, 1.0f, 1.0f);
  run->phones = audio::new_playback_queue();
  run->phones_gains = audio::new_output_gains(true, 1.0f, 1.0f);
  slot.duck_enabled->store(false);
  slot.call_app_seen->store(0);
  slot.in_ready.store(false);
  {
    std::lock_guard lock(slot.passthrough_mu);
    slot.last_passthrough.reset();
  }
  if (s.translateIn) {
    std::lock_guard lock(slot.engine_mu);
    apply_original_mode(slot.original_bed_level, s, *run->phones,
                        [](audio::PlaybackQueue& q) { audio::clear_playback_queue(q); });
  }
  run->monitor = audio::new_playback_queue();
  if (s.firstTest) {
    std::lock_guard lock(slot.first_test_mu);
    {
      std::lock_guard rl(slot.first_test_voice->mu);
      slot.first_test_voice->samples.clear();
    }
    audio::attach_recorder(*run->monitor, slot.first_test_voice);
  }
  auto [ml, mr] = monitor_ear_gains(s.monitor.ear, s.monitor.volume);
  run->monitor_gains = audio::new_output_gains(s.monitor.enabled, ml, mr);

  run->mic_flags = std::make_shared<audio::CaptureFlags>();
  run->mic_flags->gate_ms.store(s.gateMs);
  run->mic_flags->agc.store(s.micAgc);
  run->mic_flags->gate.store(s.micGate);
  run->mic_flags->noise_suppression.store(s.noiseSuppression);
  run->mic_flags->echo_cancel.store(s.echoCancel);
  run->mic_flags->raw.store(s.micRaw);
  run->call_flags = std::make_shared<audio::CaptureFlags>();
  run->call_flags->gate.store(s.callGate);
  run->call_flags->gate_ms.store(s.gateMs);
  run->meters = std::make_shared<audio::AudioStatus>();
  run->out_stats = std::make_shared<audio::CaptureStats>();
  run->in_stats = std::make_shared<audio::CaptureStats>();
  run->stop = runtime::new_flag();
  run->start_progress = std::make_shared<audio::StartProgress>();
  return run;
}

// What feeds the audio thread: the microphone's and the call's captures.
struct Feeds {
  std::optional<audio::LaneCapture> mic, call;
  std::optional<audio::LaneReceiver> room_out_input;  // a participant's fan-out into the "out" lane
  bool call_is_call_voice = false;
};

// A room run: the room side builds its parts (lanes, tracks, call voice) into the run.
void add_room_parts(RunningEngine& run, RoomJoinPlan& room, const Settings& s,
                    const std::optional<TicketParams>& ticket, const audio::EventSender& ev_tx, Feeds& feeds) {
  RoomRequest req{s,     ticket,   run.voice,      run.monitor, run.phones, run.mic_flags, run.out_stats,
                  ev_tx, run.stop, run.call_flags, run.in_stats};
  auto parts = std::make_shared<RoomParts>(room.build(req));
  run.face = parts->face;
  feeds.mic = std::move(parts->mic_feed);
  feeds.room_out_input = std::move(parts->out_lane_input);
  feeds.call = std::move(parts->call_feed);
  feeds.call_is_call_voice = parts->call_feed_is_call_voice;
  for (auto& t : parts->tasks) run.tasks.push_back(std::move(t));
  parts->tasks.clear();
  run.room = std::move(parts);
}

void spawn_lane_or_warn(const EngineLinks& links, RunningEngine& run, std::shared_ptr<LaneSpec> lane) {
  const std::string name = lane->name;
  if (links.spawn_lane) run.tasks.push_back(links.spawn_lane(std::move(lane)));
  else spdlog::warn("[engine] no session side linked: lane {} not started", name);
}

// The "out" lane: the microphone to the translation server, its voice into the
// voice queue (and the monitor); with a ticket and a target language the face
// client gets the run's session.
void add_out_lane(RunningEngine& run, const Settings& s, const std::optional<TicketParams>& ticket,
                  const std::shared_ptr<TicketSpec>& ticket_spec, const audio::EventSender& ev_tx,
                  const EngineLinks& links, Feeds& feeds) {
  auto [tx, rx] = audio::lane_channel();
  if (feeds.room_out_input) {
    // A participant's fan-out already feeds this lane.
    rx = std::move(*feeds.room_out_input);
  } else {
    feeds.mic = audio::LaneCapture{{}, std::move(tx), run.mic_flags, run.out_stats, run.voice};
  }
  auto lane = std::make_shared<LaneSpec>();
  lane->name = "out";
  lane->server_url = s.serverUrl;
  lane->hello = session::build_lane_hello(s, "out");
  if (!run.room_id.empty()) lane->hello["room"] = run.room_id;
  lane->ticket = ticket_spec;
  lane->capture = std::move(rx);
  lane->player = run.voice;
  lane->second_player = run.monitor;
  lane->events = ev_tx;
  lane->stop = run.stop;
  if (ticket && lane->hello.contains("dst") && lane->hello["dst"].is_string() &&
      !lane->hello["dst"].get<std::string>().empty() && links.host.set_face_session) {
    links.host.set_face_session(FaceSessionInfo{ticket->base_url, ticket->token, lane->hello["dst"].get<std::string>(),
                                                run.voice, run.monitor});
    lane->lip_sync = true;
    run.face = true;
  }
  spawn_lane_or_warn(links, run, std::move(lane));
}

// The "in" lane: the call to the translation server, its voice into the
// headphones. The call feed is silenced while the run's own voices play,
// unless the call is captured from the speaker marker.
void add_in_lane(RunningEngine& run, const Settings& s, const std::shared_ptr<TicketSpec>& ticket_spec,
                 const audio::EventSender& ev_tx, const EngineLinks& links, Feeds& feeds) {
  auto [tx, rx] = audio::lane_channel();
  std::vector<audio::QueuePtr> refs;
  if (!is_speaker_marker(s.callCapture)) refs = {run.voice, run.monitor, run.phones};
  feeds.call = audio::LaneCapture{std::move(refs), std::move(tx), run.call_flags, run.in_stats, run.phones};
  auto lane = std::make_shared<LaneSpec>();
  lane->name = "in";
  lane->server_url = s.serverUrl;
  lane->hello = session::build_lane_hello(s, "in");
  lane->ticket = ticket_spec;
  lane->capture = std::move(rx);
  lane->player = run.phones;
  lane->events = ev_tx;
  lane->stop = run.stop;
  spawn_lane_or_warn(links, run, std::move(lane));
}

// The record "vt-audio" starts from.
audio::AudioThreadConfig audio_thread_config(EngineShared& slot, const RunningEngine& run, const Settings& s,
                                             Feeds& feeds, const audio::EventSender& ev_tx) {
  audio::AudioThreadConfig c;
  c.options.translate_out = s.translateOut;
  c.options.monitor_enabled = s.monitor.enabled;
  c.options.call_capture = s.callCapture;
  c.options.cable_device = s.cableDevice;
  c.mic_lane = std::move(feeds.mic);
  c.call_lane = std::move(feeds.call);
  c.voice_queue = run.voice;
  c.voice_gains = run.voice_gains;
  c.call_voice_queue = run.phones;
  c.call_voice_gains = run.phones_gains;
  c.monitor_queue = run.monitor;
  c.monitor_gains = run.monitor_gains;
  c.status = run.meters;
  c.events = ev_tx;
  c.progress = run.start_progress;
  // The call capture clears the ducking mark when it opens.
  c.call_detect_flag = slot.duck_enabled;
  c.call_capture_optional = feeds.call_is_call_voice;
  if (run.room && !run.room->track_queues.empty()) {
    // The room's voices are heard on the headphones beside the one-to-one sources.
    c.room = std::make_shared<audio::RoomAudio>();
    c.room->track_queues = run.room->track_queues;
    c.room->track_gains = run.room->track_gains;
  }
  return c;
}

// Everything that went out of a run before its audio thread reported back is
// taken down again, so a failed start leaves nothing running.
std::expected<void, std::string> abandon_run(EngineShared& slot, std::unique_ptr<RunningEngine>& run,
                                             const EngineLinks& links, const audio::AudioStartError& error) {
  run->stop->set();
  for (auto& t : run->tasks) t.abort();
  if (run->ptt) {
    clear_ptt_state();
    run->ptt.reset();
  }
  if (run->face && links.host.set_face_session) links.host.set_face_session(std::nullopt);
  if (run->room && run->room->on_stop) run->room->on_stop();
  run->audio_stop.reset();
  // A thread still in a device open (a server that stopped answering) ends
  // by itself once the open returns; the background jobs join it.
  if (run->audio_thread) runtime::hand_to_background(std::move(*run->audio_thread));
  run.reset();
  const bool mic = error.kind == audio::AudioStartError::Kind::Microphone;
  set_engine_error(slot, error.text, mic ? "mic_unavailable" : "");
  return std::unexpected(error.text);
}

// Starts "vt-audio" and waits (bounded) for its one start report; why not
// when it fails or does not answer in time.
audio::AudioStartReport start_audio_thread(RunningEngine& run, const EngineLinks& links,
                                           audio::AudioThreadConfig config) {
  auto other = [](std::string text) {
    return std::unexpected(audio::AudioStartError{audio::AudioStartError::Kind::Other, std::move(text)});
  };
  auto [stop_tx, stop_rx] = runtime::unbounded_channel<bool>();
  auto [report_tx, report_rx] = runtime::oneshot<audio::AudioStartReport>();
  run.audio_stop = std::move(stop_tx);
  auto body = links.audio_thread;
  // The thread's function must be copyable; the move-only parts travel in a holder.
  struct Start {
    audio::AudioThreadConfig config;
    audio::StopReceiver stop;
    audio::StartReportSender report;
  };
  auto start = std::make_shared<Start>(Start{std::move(config), std::move(stop_rx), std::move(report_tx)});
  auto thread = runtime::spawn_thread("vt-audio", [body, start]() mutable {
    body(std::move(start->config), std::move(start->stop), std::move(start->report));
  });
  if (!thread) {
    start.reset();
    return other("thread de áudio: " + thread.error());
  }
  run.audio_thread = std::move(*thread);

  // Still silent when it gives up: the thread is told to end (its stop
  // channel closes) and left to finish by itself when its device open returns.
  const auto limit = std::chrono::milliseconds(g_start_limit_ms.load());
  const auto progress = run.start_progress;
  const auto moves = [&] { return (progress ? progress->moves() : 0) + sound_server_answers(); };
  const auto began = runtime::Clock::now();
  auto last = moves();
  auto still_since = began;
  for (;;) {
    const auto now = runtime::Clock::now();
    auto report = report_rx.recv_until(std::min(now + kProgressLook, still_since + limit));
    if (report) return *report;
    if (report_rx.status() == runtime::RecvStatus::Closed) return other(kNoReportError);
    const auto after = runtime::Clock::now();
    if (const auto m = moves(); m != last) {
      last = m;
      still_since = after;
    } else if (after >= still_since + limit) {
      const std::string doing = progress ? progress->doing() : std::string();
      const double secs = std::chrono::duration<double>(limit).count();
      return other(doing.empty() ? fmt::format("{}: nada em {:g} s", kStalledError, secs)
                                 : fmt::format("{} ({}: nada em {:g} s)", kStalledError, doing, secs));
    }
    if (after - began >= kStartCap) return other(kLateReportError);
  }
}

}  // namespace

void set_audio_start_limit(std::chrono::milliseconds limit) { g_start_limit_ms.store(limit.count()); }

std::expected<void, std::string> launch_engine(const SlotRef& slot, Settings s, std::optional<TicketParams> ticket,
                                               std::optional<RoomJoinPlan> room) {
  // One launch at a time: a second start waits here and then finds the first
  // run stored, instead of storing a second run over it.
  std::lock_guard launch_lock(slot->launch_mu);
  if (engine_running(*slot)) return {};
  if (slot->exiting->is_set()) return std::unexpected(std::string(kExitingError));
  {
    std::lock_guard lock(slot->engine_mu);
    slot->launching = true;
    slot->stop_in_launch = false;  // a stop asked before this start does not undo it
  }
  struct LaunchEnd {
    EngineShared& slot;
    ~LaunchEnd() {
      std::lock_guard lock(slot.engine_mu);
      slot.launching = false;
      slot.stop_in_launch = false;
      slot.launch_progress.reset();
    }
  } launch_end{*slot};

  auto kind = check_request(s, ticket, room);
  if (!kind) return std::unexpected(kind.error());
  reset_slot_for_launch(*slot, s, *kind);
  std::string room_id = take_room_id(*slot, *kind);
  auto ticket_spec = ticket_spec_for(ticket, room_id, s);
  auto run = new_run(*slot, s, std::move(room_id), kind->original);
  {
    std::lock_guard lock(slot->engine_mu);
    slot->launch_progress = run->start_progress;
    slot->launch_began = std::chrono::steady_clock::now();
  }
  auto [ev_tx, ev_rx] = audio::event_channel();
  auto links = engine_links();

  // The lanes and what feeds them.
  Feeds feeds;
  if (room && room->build) add_room_parts(*run, *room, s, ticket, ev_tx, feeds);
  if (kind->original) {
    auto [tx, rx] = audio::lane_channel();
    feeds.mic = audio::LaneCapture{{}, std::move(tx), run->mic_flags, run->out_stats, nullptr};
    run->tasks.push_back(spawn_playback_pump(std::move(rx), run->voice, run->stop));
  }
  if (s.translateOut && !(run->room && run->room->has_call_voice))
    add_out_lane(*run, s, ticket, ticket_spec, ev_tx, links, feeds);
  if (s.translateIn) add_in_lane(*run, s, ticket_spec, ev_tx, links, feeds);

  // The event task and push-to-talk.
  std::shared_ptr<StatusCallback> cb;
  {
    std::lock_guard lock(slot->callback_mu);
    cb = slot->status_callback;
  }
  run->tasks.push_back(spawn_engine_events(*slot->app, cb, slot, std::move(ev_rx)));
  const bool participant = room && room->participant;
  if (s.activation == "ptt" && !s.pttKeys.empty() && (s.translateOut || kind->original || participant))
    run->ptt = build_ptt_state(s, run->mic_flags, ev_tx);

  // The audio thread, and its answer.
  if (!links.audio_thread) {
    ev_tx.reset();
    return abandon_run(*slot, run, links, {audio::AudioStartError::Kind::Other, kNoReportError});
  }
  auto config = audio_thread_config(*slot, *run, s, feeds, ev_tx);
  ev_tx.reset();  // the lanes, the key source and the audio thread hold theirs
  if (auto started = start_audio_thread(*run, links, std::move(config)); !started)
    return abandon_run(*slot, run, links, started.error());

  // Running: the run is stored, unless the application began to exit meanwhile.
  run->duck_1to1 = s.translateIn;
  bool stop_asked;
  {
    std::lock_guard lock(slot->engine_mu);
    slot->engine = std::move(run);
    stop_asked = std::exchange(slot->stop_in_launch, false);
    slot->launching = false;
    slot->launch_progress.reset();
  }
  set_engine_status(*slot, EngineStatusCode::Running);
  bool pending;
  {
    std::lock_guard lock(slot->pending_mu);
    pending = slot->pending_error.has_value();
  }
  // The user stopped, or the application began to exit, while this run was
  // starting: it comes down at once, through the late stop like any other run.
  if (stop_asked || pending || slot->exiting->is_set()) {
    stop_running_engine(slot);
  } else if (s.translateIn) {
    spawn_call_duck_1to1(slot);
  }
  return {};
}

}  // namespace velmora::engine
