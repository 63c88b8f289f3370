#include "engine/internal.hpp"
#include "base/log/log.hpp"
#include "base/runtime/async.hpp"
#include "base/common/text.hpp"
#include "base/common/view_event.hpp"
#include "engine/view_pacer.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

namespace velmora::engine {

namespace {

// A log line may quote what a server sent (a parser's message ends with the
// bytes it read, a character cut in two among them): the log and the views get
// UTF-8 whatever came.
std::string valid_log_text(std::string text) {
  if (valid_utf8(text)) return text;
  return lossy_utf8(text);
}

// A JSON value as the room log lines show it: text in quotes, absent as null.
std::string shown(const json& ev, const char* key) {
  if (!ev.is_object()) return "null";
  auto it = ev.find(key);
  if (it == ev.end()) return "null";
  return it->dump();
}

std::string text_or(const json& ev, const char* key, const char* fallback) {
  if (ev.is_object()) {
    auto it = ev.find(key);
    if (it != ev.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

bool type_is(const json& ev, const char* type) {
  return ev.is_object() && ev.contains("type") && ev["type"].is_string() && ev["type"].get<std::string>() == type;
}

void on_event(const SlotRef& slot, const std::string& dir, const json& ev) {
  if (dir == "in" && type_is(ev, "passthrough")) {
    {
      std::lock_guard lock(slot->passthrough_mu);
      slot->last_passthrough = std::chrono::steady_clock::now();
    }
    duck_changed(*slot);
  }
  if (dir == "room" && (type_is(ev, "ready") || type_is(ev, "roster"))) {
    std::lock_guard lock(slot->room_live_mu);
    if (type_is(ev, "ready")) {
      auto owner = ev.find("owner");
      slot->room_live.owner = owner != ev.end() && owner->is_boolean() && owner->get<bool>();
      auto id = ev.find("participant_id");
      slot->room_live.participant_id = id != ev.end() && id->is_string() ? id->get<std::string>() : std::string();
    } else {
      slot->room_live.roster = ev;
    }
  }
  if (dir == "room") {
    if (type_is(ev, "roster")) {
      std::size_t n = ev.contains("participants") && ev["participants"].is_array() ? ev["participants"].size() : 0;
      spdlog::info("[sala] roster: {} participant(s), langs {}", n, shown(ev, "langs"));
    } else if (type_is(ev, "audio_end")) {
      spdlog::info("[sala] voice seq {} from {} ({} bytes)", shown(ev, "seq"), shown(ev, "speaker"),
                   shown(ev, "bytes"));
    } else if (type_is(ev, "track")) {
      spdlog::info("[sala] track {} = {} in {}", shown(ev, "track"), shown(ev, "speaker"), shown(ev, "lang"));
    }
  }
  if (type_is(ev, "status") && ev.contains("stage") && ev["stage"].is_string()) {
    spdlog::info("[{}] prontidão {}={} stage={}", dir, text_or(ev, "engine", "snapshot"), text_or(ev, "state", "-"),
                 ev["stage"].get<std::string>());
  }
  if (dir == "room" && type_is(ev, "room") && ev.contains("listeners")) {
    const auto& l = ev["listeners"];
    if (l.is_number_unsigned() || (l.is_number_integer() && l.get<std::int64_t>() >= 0)) {
      auto v = l.get<std::uint64_t>();
      slot->listeners.store(static_cast<std::uint32_t>(v));
    }
  }
}

// The engine's own bookkeeping of a server message: done for every one, before
// any view hears of it.
void note_server_message(AppHandle& app, const SlotRef& slot, const audio::ev::Event& e) {
  on_event(slot, e.direction, e.event);
  if (e.direction == "room") {
    auto host = engine_links().host;
    if (host.on_room_message) host.on_room_message(app, e.event);
  }
}

void on_session_ended(const SlotRef& slot, const audio::ev::SessionEnded& e) {
  spdlog::warn("[{}] session ended by the server: {} {}", e.direction, e.code, e.message);
  std::string text = e.message.empty() ? e.code : e.code + ": " + e.message;
  {
    std::lock_guard lock(slot->pending_mu);
    slot->pending_error = std::make_pair(text, e.code);
  }
  EngineStatusCode status;
  {
    std::lock_guard lock(slot->status_mu);
    status = slot->status;
  }
  if (engine_running(*slot)) {
    // The late stop turns the pending error into the final status.
    stop_running_engine(slot);
    return;
  }
  if (status == EngineStatusCode::Starting) return;  // the launch finds it
  {
    std::lock_guard lock(slot->pending_mu);
    slot->pending_error.reset();
  }
  set_engine_error(*slot, text, e.code);
}

}  // namespace

void emit_json(AppHandle& app, std::string_view event, const ojson& value) {
  try {
    app.emit(event, value);
  } catch (...) {}
}

void emit_log(AppHandle& app, const std::string& text) { emit_json(app, "vt://log", ojson(valid_log_text(text))); }

void handle_engine_event(AppHandle& app, const std::shared_ptr<StatusCallback>& cb, const SlotRef& slot,
                         audio::EngineEvent event) {
  namespace ev = audio::ev;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Session>) {
          if (e.status.direction == "in") {
            slot->in_ready.store(e.status.state == audio::SessionStatus::State::Ready);
            duck_changed(*slot);
          }
          ojson status = audio::session_status_json(e.status);
          {
            std::lock_guard lock(slot->sessions_mu);
            slot->sessions[e.status.direction] = status;
          }
          emit_json(app, "vt://session", status);
        } else if constexpr (std::is_same_v<E, ev::Event>) {
          note_server_message(app, slot, e);
          ojson p = ojson::object();
          p["direction"] = e.direction;
          p["event"] = to_ordered(e.event);
          emit_json(app, "vt://event", p);
        } else if constexpr (std::is_same_v<E, ev::Log>) {
          // The audio thread's numbered messages: written under the engine's
          // target, so a filter on the engine module selects them.
          const std::string text = valid_log_text(std::move(e.text));
          module_logger("engine")->info("{}", text);
          emit_json(app, "vt://log", ojson(text));
        } else if constexpr (std::is_same_v<E, ev::Alert>) {
          if (cb && *cb) (*cb)(engine_running(*slot), e.text);
          emit_json(app, "vt://alert", e.text ? ojson(*e.text) : ojson(nullptr));
          emit_state(*slot);
        } else if constexpr (std::is_same_v<E, ev::StateChanged>) {
          emit_state(*slot);
        } else if constexpr (std::is_same_v<E, ev::Ptt>) {
          ojson p = ojson::object();
          p["latched"] = e.latched;
          p["releaseMs"] = e.release_ms;
          emit_json(app, "vt://ptt", p);
        } else if constexpr (std::is_same_v<E, ev::SessionEnded>) {
          on_session_ended(slot, e);
        } else if constexpr (std::is_same_v<E, ev::MicReopened>) {
          ojson p = ojson::object();
          p["device"] = e.device;
          emit_json(app, "vt://mic-reopened", p);
          emit_state(*slot);
        }
      },
      event);
}

namespace {

// Hands the views what the pacer holds, and logs what a burst calls for.
void deliver(AppHandle& app, ViewPacer& pacer, runtime::Clock::time_point now, bool last = false) {
  if (!pacer.empty()) {
    try {
      app.emit_all(pacer.take(now));
    } catch (...) {}
  }
  for (const auto& note : pacer.burst_notes(now, last)) spdlog::warn("{}", note);
}

// One event on its way through the pacer: the server's messages and the log
// lines wait for the frame's delivery; anything else goes out at once, after
// what waits, so the views hear everything in the order it came.
void handle_paced(AppHandle& app, const std::shared_ptr<StatusCallback>& cb, const SlotRef& slot, ViewPacer& pacer,
                  audio::EngineEvent event) {
  if (auto* e = std::get_if<audio::ev::Event>(&event)) {
    note_server_message(app, slot, *e);
    pacer.add_event(e->direction, e->event);
    return;
  }
  if (auto* l = std::get_if<audio::ev::Log>(&event)) {
    const std::string text = valid_log_text(std::move(l->text));
    module_logger("engine")->info("{}", text);
    pacer.add_log(text);
    return;
  }
  deliver(app, pacer, runtime::Clock::now());
  handle_engine_event(app, cb, slot, std::move(event));
}

// Events handled before the task looks at the clock again: a flood never holds
// a frame's delivery back for long.
constexpr int kEventsPerTurn = 256;

}  // namespace

runtime::Task spawn_engine_events(AppHandle& app, std::shared_ptr<StatusCallback> cb, SlotRef slot,
                                  audio::EventReceiver rx) {
  auto body = [&app, cb = std::move(cb), slot = std::move(slot),
               rx = std::move(rx)](runtime::Task& self) mutable -> runtime::awaitable<void> {
    ViewPacer pacer;
    for (;;) {
      // Aborted (the application exits): the views are going, nothing more is
      // handed to them.
      if (self.abort_flag().is_set()) break;
      int n = 0;
      for (; n < kEventsPerTurn; ++n) {
        auto e = rx.try_recv();
        if (!e) break;
        handle_paced(app, cb, slot, pacer, std::move(*e));
      }
      const bool closed = n < kEventsPerTurn && rx.status() == runtime::RecvStatus::Closed;
      const auto now = runtime::Clock::now();
      const auto last = pacer.last_delivery();
      const bool views_ready = !app.views_busy() || (last && now - *last >= kViewStallLimit);
      if (closed || (pacer.due(now) && views_ready)) deliver(app, pacer, now, closed);
      if (closed) break;
      if (n == kEventsPerTurn) continue;  // more may be waiting
      auto a = runtime::arms(rx.wait_point(), self.abort_flag().wait_point());
      // The views do not say when they are ready again: asked at a short interval meanwhile.
      auto wake = pacer.next_wake();
      if (!pacer.empty() && !views_ready) wake = now + kViewReadyPoll;
      co_await runtime::race(a, wake);
    }
  };
  return runtime::spawn(std::move(body));
}

}  // namespace velmora::engine
