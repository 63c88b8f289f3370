#include "engine/session/session.hpp"
#include "base/common/json_bounds.hpp"

#include "base/common/text.hpp"
#include "engine/session/face_voice.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <deque>
#include <random>

namespace velmora::session {

namespace {

using State = SessionStatus::State;
static_assert(std::endian::native == std::endian::little, "PCM frames are sent as the host's 16-bit samples");

void send_event(audio::EventSender& ev, audio::EngineEvent e) { audio::send_engine_event(ev, std::move(e)); }
void log(audio::EventSender& ev, std::string text) { send_event(ev, audio::ev::Log{std::move(text)}); }
void status(audio::EventSender& ev, SessionStatus s) { send_event(ev, audio::ev::Session{std::move(s)}); }

bool any_set(const std::vector<runtime::FlagPtr>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const runtime::FlagPtr& f) { return f && f->is_set(); });
}

void add_stop_arms(std::vector<runtime::WaitPoint>& arms, const std::vector<runtime::FlagPtr>& stops) {
  for (const auto& f : stops)
    if (f) arms.push_back(f->wait_point());
}

std::string text_or(const json& obj, const char* key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// A language the hello asked for under either of its names (a one-to-one
// lane's src and dst, a room's speaks and hears).
std::string asked_language(const json& hello, const char* key, const char* room_key) {
  return text_or(hello, key, text_or(hello, room_key, ""));
}

// Built outside the coroutines: g++ 12 cannot brace-initialise these aggregates
// from string literals inside a coroutine body.
SessionError plain(std::string m) { return SessionError{ticket::PlainError{std::move(m)}}; }
SessionError network(std::string server, std::string m, std::string kind) {
  return SessionError{ticket::NetworkError{std::move(server), std::move(m), std::move(kind)}};
}

json ticket_event(const ticket::Ticket& t) {
  json e = json::object();
  e["type"] = "ticket";
  if (!t.voice_state.empty()) e["voice"] = json{{"state", t.voice_state}};
  if (t.speaker_filter) e["speaker_filter"] = *t.speaker_filter;
  return e;
}

std::string speaks_update(const std::string& lang) { return json{{"speaks", lang}, {"type", "update"}}.dump(); }

std::string hears_update(const std::string& lang, const std::vector<PlayedReport>& played) {
  json u = {{"hears", lang}, {"type", "update"}};
  if (!played.empty()) u["played"] = played_json(played);
  return u.dump();
}

std::string stats_request() { return R"({"type":"stats"})"; }
std::string bye_request() { return R"({"type":"bye","timeout_s":10})"; }

json read_error_json(const std::string& text) { return json{{"type", "error"}, {"message", text}}; }

// The ticket step, run on the blocking pool: cache check, request, cache update,
// all under the context's lock so two lanes never ask at once.
ticket::TicketResult obtain_ticket(ticket::TicketContext& ctx, const std::string& lane) {
  std::lock_guard lock(ctx.lock);
  std::int64_t now = ctx.clock ? ctx.clock() : ticket::wall_clock_seconds();
  auto& cache = ctx.cache;
  if (cache.ticket && !cache.lanes.count(lane) && cache.ticket->expires_at - now >= 31) {
    cache.lanes.insert(lane);
    return *cache.ticket;
  }
  std::string token = ctx.token_provider ? ctx.token_provider() : std::string();
  if (trim_ascii_space(token).empty()) {
    return std::unexpected(
        SessionError{ticket::ServerError{"unauthorized", ticket::ticket_error_message("unauthorized")}});
  }
  ticket::TicketRequest req;
  req.base_url = ctx.base_url;
  req.token = token;
  req.room = ctx.room;
  req.visibility = ctx.visibility;
  req.region = ctx.region;
  req.role = ctx.role;
  req.mic_name = ctx.mic_name_provider ? ctx.mic_name_provider() : std::string();
  req.purpose = ctx.purpose;
  req.join = ctx.join;
  req.legal_gate = ctx.legal_gate && !cache.ticket;
  if (!ctx.request) return std::unexpected(plain("ingresso: cliente HTTP: indisponível"));
  auto r = ctx.request(req);
  if (!r) return r;
  cache.ticket = *r;
  cache.lanes = {lane};
  return r;
}

// A server's text message as JSON. One that is not JSON, or nests deeper than
// any message of the protocol, is dropped: the error is the log's line for it.
std::expected<json, std::string> server_json(const std::string& lane, const std::string& text) {
  auto j = parse_bounded(text);
  if (j) return std::move(*j);
  return std::unexpected(fmt::format("[{}] mensagem do servidor descartada: {}", lane, j.error()));
}

json frame_json(const std::string& lane, audio::EventSender& ev, const net::WsFrame& f) {
  if (f.kind == net::WsFrame::Kind::Error) return read_error_json(f.data);
  auto j = server_json(lane, f.data);
  if (j) return std::move(*j);
  log(ev, std::move(j.error()));
  return nullptr;
}

std::optional<std::int64_t> seq_of(const json& m) {
  auto it = m.find("seq");
  if (it == m.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return std::nullopt;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The audio side's flag: the call capture reads it to explain its choice.
bool program_capture_flag() { return audio::process_capture_allowed.load(); }

runtime::awaitable<ConnectOutcome> connect_session(std::optional<std::string> hears, std::optional<std::string> speaks,
                                                   const LaneConfig& lane, std::vector<runtime::FlagPtr> stops) {
  audio::EventSender ev = lane.events;
  json hello = lane.hello.is_object() ? lane.hello : json::object();
  if (hears) hello["hears"] = *hears;
  if (speaks && hello.contains("speaks")) hello["speaks"] = *speaks;
  std::string url = lane.server_url;

  if (lane.ticket) {
    auto ctx = lane.ticket;
    auto rx = runtime::spawn_blocking([ctx, name = lane.name] { return obtain_ticket(*ctx, name); });
    std::vector<runtime::WaitPoint> arms{rx.wait_point()};
    add_stop_arms(arms, stops);
    for (;;) {
      if (any_set(stops)) co_return Stopped{};
      if (rx.status() != runtime::RecvStatus::Empty) break;
      co_await runtime::race(arms);
    }
    auto got = rx.try_recv();
    if (!got) co_return plain("ingresso de sessão: falha interna");
    if (!*got) co_return plain("ingresso de sessão: " + got->error());
    ticket::TicketResult result = std::move(**got);
    if (!result) co_return result.error();
    const ticket::Ticket& t = *result;
    hello["token"] = t.token;
    hello["session"] = t.session_id;
    url = t.ws_url;
    std::string where = t.pod_region.empty() ? t.pod_id : fmt::format("{} ({})", t.pod_id, t.pod_region);
    log(ev, fmt::format("[{}] ingresso de sessão {} no pod {}", lane.name, t.session_id, where));
    if (lane.name == "in" && t.process_capture) {
      bool before = audio::process_capture_allowed.exchange(*t.process_capture);
      if (before != *t.process_capture)
        log(ev, fmt::format("[{}] captura da chamada pelo programa: {}", lane.name,
                            *t.process_capture ? "ligada" : "desligada"));
    }
    if (!t.voice_state.empty() || t.speaker_filter) {
      send_event(ev, audio::ev::Event{lane.name, ticket_event(t)});
    }
  }

  std::string server = shown_server(url);
  if (any_set(stops)) co_return Stopped{};
  // The access token never crosses the network in the clear.
  if (auto t = hello.find("token");
      t != hello.end() && t->is_string() && !t->get<std::string>().empty() && !net::ws_url_keeps_secrets(url))
    co_return plain(fmt::format("o token de acesso só segue por wss:// (ou para este computador): {}", server));
  net::WsOptions opts;
  opts.deadline = lane.timing.connect;
  opts.idle = lane.timing.idle;
  opts.ca_file = lane.tls_ca_file;
  auto conn = co_await net::ws_connect(url, opts, stops);
  if (!conn) {
    const auto& e = conn.error();
    if (e.stopped || any_set(stops)) co_return Stopped{};
    if (e.timeout) co_return network(server, "tempo esgotado ao conectar", "timeout");
    co_return network(server, fmt::format("conexão falhou: {}", e.message), classify_connect_error(e));
  }
  std::unique_ptr<net::WsConnection> ws = std::move(*conn);

  auto sent = co_await ws->send_text(hello.dump());
  if (!sent) co_return plain(fmt::format("hello: {}", sent.error()));

  auto deadline = runtime::Clock::now() + lane.timing.ready;
  auto& in = ws->incoming();
  for (;;) {
    if (any_set(stops)) co_return Stopped{};
    auto f = in.try_recv();
    if (!f) {
      if (in.status() == runtime::RecvStatus::Closed) co_return plain("servidor fechou antes do ready");
      std::vector<runtime::WaitPoint> arms{in.wait_point()};
      add_stop_arms(arms, stops);
      int i = co_await runtime::race(arms, deadline);
      if (i < 0) co_return plain("servidor não respondeu ao hello");
      continue;
    }
    if (f->kind == net::WsFrame::Kind::Binary || f->kind == net::WsFrame::Kind::Closed) continue;
    json m = frame_json(lane.name, ev, *f);
    if (m.is_object() && m.contains("type") && m["type"] == "ready") {
      Connected c;
      c.ws = std::move(ws);
      c.ready = std::move(m);
      c.asked_src = asked_language(hello, "src", "speaks");
      c.asked_dst = asked_language(hello, "dst", "hears");
      co_return c;
    }
    if (auto fatal = parse_server_error(m)) co_return SessionError{*fatal};
    std::string detail = text_or(m, "message", "resposta inesperada");
    status(ev, session_status(lane.name, State::Error, detail));
    co_return plain(fmt::format("servidor recusou: {}", detail));
  }
}

namespace {

// The session is up: tell the engine, and let nothing from an earlier session
// play on or be sent late.
void announce_ready(LaneConfig& lane, audio::EventSender& ev, const Connected& c) {
  const json& ready = c.ready;
  SessionStatus st = session_status(lane.name, State::Ready, "");
  // A ready that names no languages runs the ones the hello asked for; left
  // blank, the views logged "[out] conectado →".
  st.src = text_or(ready, "src", text_or(ready, "speaks", c.asked_src));
  st.dst = text_or(ready, "dst", text_or(ready, "hears", c.asked_dst));
  st.voice = text_or(ready, "voice", "");
  st.stage = text_or(ready, "stage", "");
  st.server = ready.contains("server") ? ready["server"] : json(nullptr);
  st.engines = ready.contains("engines") ? ready["engines"] : json(nullptr);
  status(ev, st);
  if (lane.lip_sync)
    if (auto* face = face_voice()) face->cancel_sentences();
  if (lane.player) audio::clear_playback_queue(*lane.player);
  if (lane.tracks) reset_tracks(*lane.tracks);
  // A room's ready message reaches the engine as it came.
  if (text_or(ready, "mode", "") == "room") send_event(ev, audio::ev::Event{lane.name, ready});
  // Speech captured while connecting is stale.
  while (lane.capture.try_recv()) {}
}

// A lane holds at most this many messages for the engine (or this much of the
// server's text) while the engine's event channel is full.
constexpr std::size_t kHeldMessages = 256;
constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

// What a lane's session tells the engine once it is up. The lanes share the
// engine's event channel, bounded for what servers send: a server message goes
// in only while there is room, else it waits here, and what the lane says
// after it waits behind it (in order). Meanwhile the lane goes on reading its
// connection, so its voice frames play however full the channel is (another
// lane's flood, views that are slow). A lane holds at most kHeldMessages (or
// kHeldBytes of text); past that it stops reading until the engine has taken
// some, and its connection, then TCP, hold its server back. What still waits
// when the session ends goes in past the bound, ahead of the lane's closing
// statuses.
class LaneEvents {
 public:
  explicit LaneEvents(audio::EventSender& ev) : ev_(ev) {}
  ~LaneEvents() {
    for (auto& held : held_) send_event(ev_, std::move(held.first));
  }
  LaneEvents(const LaneEvents&) = delete;
  LaneEvents& operator=(const LaneEvents&) = delete;

  // A server message (`bytes` of text as it came).
  void message(audio::EngineEvent e, std::size_t bytes) {
    if (held_.empty() && audio::session_can_forward(ev_)) {
      send_event(ev_, std::move(e));
      return;
    }
    held_bytes_ += bytes;
    held_.emplace_back(std::move(e), bytes);
  }
  // A line of the lane's own: it never waits for room, but it does not pass
  // what waits either.
  void log(std::string text) {
    if (held_.empty()) send_event(ev_, audio::ev::Log{std::move(text)});
    else held_.emplace_back(audio::ev::Log{std::move(text)}, 0);
  }
  // Hands over what waits while the channel has room.
  void forward() {
    while (!held_.empty() && audio::session_can_forward(ev_)) {
      held_bytes_ -= held_.front().second;
      send_event(ev_, std::move(held_.front().first));
      held_.pop_front();
    }
  }
  bool waiting() const { return !held_.empty(); }
  // Whether the lane may read another frame from its connection.
  bool may_read() const { return held_.size() < kHeldMessages && held_bytes_ < kHeldBytes; }
  runtime::WaitPoint room_point() const { return ev_.room_point(); }

 private:
  audio::EventSender& ev_;
  std::deque<std::pair<audio::EngineEvent, std::size_t>> held_;
  std::size_t held_bytes_ = 0;
};

// Received voice: a room's into its track players, else into the lane's player.
void play_frame(LaneConfig& lane, const std::string& data, std::vector<std::int16_t>& scratch) {
  play_received_audio(lane, as_bytes(data), scratch);
}

// The sentences the server marked as passed through untranslated: their audio
// is not played (the original voice already is).
struct PassthroughState {
  std::deque<std::int64_t> seqs;
  bool sentence = false;  // the audio now arriving belongs to one of them
};

// A text message from the server: a room's track marks, or the passthrough
// marks of a one-to-one lane; audio marks go on to the face client and the
// message to the engine. Answers the fatal error it carries, if any.
std::optional<ticket::ServerError> note_server_message(LaneConfig& lane, LaneEvents& out, const json& m,
                                                       PassthroughState& pt, std::size_t bytes) {
  const std::string type = text_or(m, "type", "");
  bool marks_of_passthrough = false;
  if (lane.tracks) {
    note_track_message(*lane.tracks, m);
  } else if (m.is_object()) {
    auto seq = seq_of(m);
    bool listed = seq && std::find(pt.seqs.begin(), pt.seqs.end(), *seq) != pt.seqs.end();
    if (type == "passthrough" && seq) {
      if (!listed) pt.seqs.push_back(*seq);
      while (pt.seqs.size() > 64) pt.seqs.pop_front();
    } else if (type == "audio_start") {
      pt.sentence = listed;
      marks_of_passthrough = listed;
    } else if (type == "audio_end") {
      pt.sentence = false;
      marks_of_passthrough = listed;
    }
  }
  if (lane.lip_sync && !marks_of_passthrough)
    if (auto* face = face_voice()) face->server_message(m);
  auto fatal = parse_server_error(m);
  out.message(audio::ev::Event{lane.name, m}, bytes);
  return fatal;
}

// The text a lane command sends the server (a language change, or a message
// passed on as it is).
std::string command_text(LaneConfig& lane, LaneEvents& out, const LaneCommand& cmd) {
  if (cmd.kind == LaneCommand::Kind::Speaks) {
    if (lane.speaks) lane.speaks->set(cmd.lang);
    out.log(fmt::format("[{}] eu falo {}", lane.name, cmd.lang));
    return speaks_update(cmd.lang);
  }
  if (cmd.kind == LaneCommand::Kind::Hears) {
    std::vector<PlayedReport> played;
    if (lane.tracks) played = prune_for_hears(*lane.tracks, cmd.lang);
    out.log(fmt::format("[{}] ouvir em {} ({} frase(s) cortada(s))", lane.name, cmd.lang, played.size()));
    return hears_update(cmd.lang, played);
  }
  return cmd.value.dump();
}

// The "bye" phase: the server may still finish what it was saying, within the
// lane's bye time; an abort ends it at once.
runtime::awaitable<DriveOutcome> say_bye(net::WsConnection& ws, LaneConfig& lane, LaneEvents& out,
                                         const runtime::FlagPtr& abort, std::vector<std::int16_t>& scratch) {
  auto aborted = [&abort] { return abort && abort->is_set(); };
  if (aborted()) co_return Ended{};
  (void)co_await ws.send_text(bye_request());
  auto deadline = runtime::Clock::now() + lane.timing.bye;
  auto& in = ws.incoming();
  for (;;) {
    if (aborted()) co_return Ended{};
    out.forward();
    const bool read = out.may_read();
    auto f = read ? in.try_recv() : std::nullopt;
    if (!f) {
      if (read && in.status() == runtime::RecvStatus::Closed) co_return Ended{};
      std::vector<runtime::WaitPoint> arms;
      if (read) arms.push_back(in.wait_point());
      if (out.waiting()) arms.push_back(out.room_point());
      if (abort) arms.push_back(abort->wait_point());
      int i = co_await runtime::race(arms, deadline);
      if (i < 0) {
        co_await ws.close();
        co_return Ended{};
      }
      continue;
    }
    switch (f->kind) {
      case net::WsFrame::Kind::Text: {
        auto parsed = server_json(lane.name, f->data);
        if (!parsed) {
          out.log(std::move(parsed.error()));
          break;
        }
        json m = std::move(*parsed);
        bool bye = text_or(m, "type", "") == "bye";
        out.message(audio::ev::Event{lane.name, std::move(m)}, f->data.size());
        if (bye) {
          co_await ws.close();
          co_return Ended{};
        }
        break;
      }
      case net::WsFrame::Kind::Binary: play_frame(lane, f->data, scratch); break;
      case net::WsFrame::Kind::Closed:
        if (!f->close_frame) co_return Ended{};
        break;
      case net::WsFrame::Kind::Error: co_return Ended{};
    }
  }
}

}  // namespace

runtime::awaitable<DriveOutcome> drive_session(Connected c, LaneConfig& lane, std::vector<runtime::FlagPtr> stops,
                                               const runtime::FlagPtr& abort) {
  audio::EventSender ev = lane.events;
  if (abort && std::find(stops.begin(), stops.end(), abort) == stops.end()) stops.push_back(abort);
  auto aborted = [&abort] { return abort && abort->is_set(); };
  auto& ws = *c.ws;
  announce_ready(lane, ev, c);

  // The loop's own state.
  PassthroughState passthrough;
  auto next_stats = runtime::Clock::now();

  std::vector<std::int16_t> scratch;
  scratch.reserve(4096);
  // Frame-local: a coroutine may resume on another worker thread.
  std::minstd_rand rng(static_cast<std::uint32_t>(runtime::Clock::now().time_since_epoch().count()));

  // The arms of the wait, kept from one wait to the next.
  std::vector<runtime::WaitPoint> arms;
  arms.reserve(4 + stops.size());

  LaneEvents out(ev);
  bool stop_seen = false;
  while (!stop_seen) {
    out.forward();
    // Arms: 0 capture, 1 socket, 2 commands, 3 interval, 4 stop; examined from a
    // random first arm so none can starve the others.
    int first = static_cast<int>(rng() % 5);
    bool handled = false;
    for (int k = 0; k < 5 && !handled; ++k) {
      int arm = (first + k) % 5;
      switch (arm) {
        case 0: {
          auto chunk = lane.capture.try_recv();
          if (chunk) {
            handled = true;
            std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk->data()),
                                                chunk->size() * sizeof(std::int16_t));
            auto r = co_await ws.send_binary(bytes);
            if (!r) co_return plain(fmt::format("envio: {}", r.error()));
          } else if (lane.capture.status() == runtime::RecvStatus::Closed) {
            // A stop closes the capture too: when both are there, the stop wins and
            // the server still gets its bye.
            if (!any_set(stops)) co_return plain("captura encerrada");
            handled = true;
            stop_seen = true;
          }
          break;
        }
        case 1: {
          // The lane holds as many messages for the engine as it may: the
          // frames wait in the connection (which stops reading when its own
          // budget is full) until the event task has taken some.
          if (!out.may_read()) break;
          auto f = ws.incoming().try_recv();
          if (!f) {
            if (ws.incoming().status() == runtime::RecvStatus::Closed) co_return plain("servidor fechou a conexão");
            break;
          }
          handled = true;
          if (f->kind == net::WsFrame::Kind::Closed) co_return plain("servidor fechou a conexão");
          if (f->kind == net::WsFrame::Kind::Error) co_return plain(fmt::format("conexão caiu: {}", f->data));
          if (f->kind == net::WsFrame::Kind::Binary) {
            if (!passthrough.sentence) play_frame(lane, f->data, scratch);
            break;
          }
          auto parsed = server_json(lane.name, f->data);
          if (!parsed) {
            out.log(std::move(parsed.error()));
            break;
          }
          json m = std::move(*parsed);
          if (auto fatal = note_server_message(lane, out, m, passthrough, f->data.size())) {
            co_await ws.close();
            co_return SessionError{*fatal};
          }
          if (text_or(m, "type", "") == "bye") {
            co_await ws.close();
            co_return Ended{};
          }
          break;
        }
        case 2: {
          if (!lane.commands) break;
          auto cmd = lane.commands->try_recv();
          if (!cmd) {
            if (lane.commands->status() == runtime::RecvStatus::Closed) lane.commands.reset();
            break;
          }
          handled = true;
          std::string text = command_text(lane, out, *cmd);
          auto r = co_await ws.send_text(std::move(text));
          if (!r) co_return plain(fmt::format("envio: {}", r.error()));
          break;
        }
        case 3: {
          auto now = runtime::Clock::now();
          if (now < next_stats) break;
          handled = true;
          next_stats = now + lane.timing.stats_every;
          (void)co_await ws.send_text(stats_request());
          break;
        }
        case 4:
          if (any_set(stops)) {
            handled = true;
            stop_seen = true;
          }
          break;
      }
    }
    // An abort ends the session where it stands: no "bye", nothing more played.
    if (aborted()) co_return Ended{};
    if (handled || stop_seen) continue;
    arms.clear();
    arms.push_back(lane.capture.wait_point());
    if (out.may_read()) arms.push_back(ws.incoming().wait_point());
    if (out.waiting()) arms.push_back(out.room_point());
    if (lane.commands) arms.push_back(lane.commands->wait_point());
    add_stop_arms(arms, stops);
    co_await runtime::race(arms, next_stats);
  }
  DriveOutcome outcome = co_await say_bye(ws, lane, out, abort, scratch);
  co_return outcome;
}

// A drop after a session that stayed ready this long is a new start: the
// reconnect delays begin again at one second.
constexpr auto kDelayResetAfter = std::chrono::seconds(30);

runtime::awaitable<void> run_session(std::shared_ptr<LaneConfig> lane, runtime::FlagPtr abort) {
  audio::EventSender ev = lane->events;
  std::vector<runtime::FlagPtr> stops{lane->stop};
  if (abort) stops.push_back(abort);
  auto aborted = [&] { return abort && abort->is_set(); };
  auto stopped = [&] { return lane->stop && lane->stop->is_set(); };
  auto& clock = *lane->clock;

  std::uint32_t delay = 1;
  std::uint32_t failures = 0;
  std::optional<runtime::Clock::time_point> first_failure;
  bool blocked_told = false;

  for (;;) {
    if (aborted()) co_return;
    if (stopped()) break;
    status(ev, session_status(lane->name, State::Connecting, lane->ticket ? "ingresso de sessão" : lane->server_url));
    std::optional<std::string> hears, speaks;
    if (lane->hears) {
      if (auto v = lane->hears->get(); !v.empty()) hears = v;
    }
    if (lane->speaks) {
      if (auto v = lane->speaks->get(); !v.empty()) speaks = v;
    }

    std::optional<SessionError> failure;
    bool lasted = false;  // the session stayed ready long enough to start the delays over
    {
      ConnectOutcome c = co_await connect_session(hears, speaks, *lane, stops);
      if (aborted()) co_return;
      if (auto* conn = std::get_if<Connected>(&c)) {
        const auto ready_at = clock.now();
        DriveOutcome d = co_await drive_session(std::move(*conn), *lane, stops, abort);
        if (aborted()) co_return;
        lasted = clock.now() - ready_at >= kDelayResetAfter;
        if (auto* e = std::get_if<SessionError>(&d)) failure = std::move(*e);
      } else if (auto* e = std::get_if<SessionError>(&c)) {
        failure = std::move(*e);
      }
    }
    if (!failure) break;  // ended: stop or a clean end

    bool network = std::holds_alternative<ticket::NetworkError>(*failure);
    if (!network) {
      failures = 0;
      first_failure.reset();
    }
    if (auto* se = std::get_if<ticket::ServerError>(&*failure)) {
      log(ev, fmt::format("[{}] sessão encerrada pelo servidor: {} {}", lane->name, se->code, se->message));
      status(ev, session_status(lane->name, State::Error, fmt::format("{}: {}", se->code, se->message)));
      send_event(ev, audio::ev::SessionEnded{lane->name, se->code, se->message});
      co_return;
    }
    if (stopped()) break;

    if (lasted) delay = 1;
    std::uint32_t wait_s = delay;
    bool reset_delay = false;
    if (auto* p = std::get_if<ticket::PlainError>(&*failure)) {
      log(ev, fmt::format("[{}] {}; reconectando em {}s", lane->name, p->message, delay));
      status(ev, session_status(lane->name, State::Reconnecting, p->message));
    } else if (auto* n = std::get_if<ticket::NetworkError>(&*failure)) {
      if (failures < UINT32_MAX) ++failures;
      auto now = clock.now();
      if (!first_failure) first_failure = now;
      auto since = std::chrono::duration_cast<std::chrono::seconds>(now - *first_failure).count();
      bool blocked = failures >= 3 || since >= 20;
      log(ev, fmt::format("[{}] {} ({}, {}); reconectando em {}s", lane->name, n->message, n->kind, n->server, delay));
      if (blocked && !blocked_told) {
        blocked_told = true;
        log(ev, fmt::format("[{}] rede bloqueando o servidor de tradução: {} em {} após {} falhas", lane->name, n->kind,
                            n->server, failures));
      }
      status(ev, session_status(lane->name, State::Reconnecting,
                                blocked ? fmt::format("blocked:{}:{}", n->kind, n->server) : n->message));
    } else if (auto* s = std::get_if<ticket::StartingError>(&*failure)) {
      std::int64_t w = s->retry_after_s >= 3 ? s->retry_after_s : 2;
      w = std::min<std::int64_t>(w, 30);
      wait_s = static_cast<std::uint32_t>(w);
      reset_delay = true;
      log(ev, fmt::format("[{}] servidor ligando (~{} s); perguntando de novo em {}s", lane->name, s->eta_s, w));
      status(ev, session_status(lane->name, State::Connecting, fmt::format("starting:{}", s->eta_s)));
    } else if (auto* a = std::get_if<ticket::ApprovalError>(&*failure)) {
      wait_s = 5;
      reset_delay = true;
      status(ev, session_status(lane->name, State::Connecting, fmt::format("approval:{}", a->state)));
    }

    co_await clock.sleep(std::chrono::seconds(wait_s), stops);
    if (aborted()) co_return;
    delay = reset_delay ? 1 : std::min<std::uint32_t>(delay * 2, 10);
  }
  status(ev, bare_session_status(lane->name, State::Closed));
}

runtime::Task spawn_session(std::shared_ptr<LaneConfig> lane) {
  // Not a coroutine itself: it hands the lane to run_session's own frame.
  return runtime::spawn(
      [lane](runtime::Task self) { return run_session(lane, runtime::FlagPtr(self.state(), &self.state()->abort)); });
}

}  // namespace velmora::session
