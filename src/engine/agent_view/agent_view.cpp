/*
 * Runs the room agent's timed view of the call. set_agent_view checks and switches it, each
 * switch-on starts one worker in run_agent_view, and room messages or an engine stop just set
 * flags that the worker reads at its next tick. They share one AgentViewState, which a worker
 * keeps alive through its shared_ptr. A worker ends when the view is off, its token is out of date
 * or the room is left; its thread is joined at a later switch-on or by join_agent_view_threads.
 */
#include "engine/agent_view/agent_view.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text.hpp"
#include "base/common/text_caps.hpp"
#include "engine/internal.hpp"
#include "engine/room/room.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace velmora::agent_view {

namespace {
std::atomic<std::int64_t> g_tick_ms{200};

// True when an engine exists and the room's run has commands set. engine_mu is taken before the
// room's mu; code that needs both must keep that order, or two threads can block each other.
bool in_room(AppHandle& app) {
  auto slot = engine::engine_slot(app);
  auto rooms = room::room_slot(app);
  std::lock_guard engine_lock(slot->engine_mu);
  if (!slot->engine) return false;
  std::lock_guard room_lock(rooms->mu);
  return rooms->run && rooms->run->commands.has_value();
}

void emit_state(AppHandle& app) { engine::emit_state(*engine::engine_slot(app)); }

void run_agent_view(AppHandle* app, std::shared_ptr<AgentViewState> s, std::uint64_t token) {
  using clock = std::chrono::steady_clock;
  auto due = clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_tick_ms.load()));
    if (!s->enabled.load() || s->token.load() != token || !in_room(*app)) break;
    auto now = clock::now();
    // The exchange comes first, so a pending request is used up on this pass even when the
    // interval has run out too, and does not cause a second attempt.
    if (!s->snapshot_requested.exchange(false) && now < due) continue;
    // The interval counts from this attempt, requested or timed: with 20 s, a request served at
    // second 7 moves the next timed attempt to second 27. A changed every_s is first read here.
    due = now + std::chrono::seconds(s->every_s.load());
    std::string key;
    {
      std::lock_guard lock(s->key_mu);
      key = s->call_key;
    }
    // No window capture here: the attempt fails and is counted.
    std::uint32_t n = s->failed.fetch_add(1) + 1;
    // Logs failures 1, 2 and 3, then 20, 40, 60 and so on.
    if (n < 4 || n % 20 == 0) spdlog::warn("[agent-view] sem print ({}): {}", n, kCaptureUnavailable);
    emit_state(*app);
  }
  s->threads_running.fetch_sub(1);
  emit_state(*app);
}

void reap(AgentViewState& s) {
  std::list<AgentViewState::Worker> done;
  {
    std::lock_guard lock(s.threads_mu);
    for (auto it = s.threads.begin(); it != s.threads.end();) {
      if (it->done->load()) {
        done.splice(done.end(), s.threads, it++);
      } else {
        ++it;
      }
    }
  }
  // Joined after threads_mu is released; done is the last thing a worker sets, so little is left
  // to wait for.
  for (auto& w : done) w.thread.join();
}

}  // namespace

void set_agent_view_tick(std::chrono::milliseconds tick) { g_tick_ms.store(tick.count()); }

std::shared_ptr<AgentViewState> agent_view_state(AppHandle& app) {
  return app.states().get_or_manage<AgentViewState>();
}

ojson agent_view_json(AgentViewState& s) {
  ojson o = ojson::object();
  bool enabled = s.enabled.load();
  std::uint32_t every = s.every_s.load();
  std::uint32_t failed = s.failed.load();
  // Whole seconds since the last picture, as the views show it.
  std::optional<std::uint32_t> ago;
  {
    std::lock_guard lock(s.capture_mu);
    if (s.last_capture) {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *s.last_capture);
      ago = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(0, secs.count())));
    }
  }
  o["enabled"] = enabled;
  o["everyS"] = every;
  o["lastAgoS"] = ago ? ojson(*ago) : ojson(nullptr);
  {
    std::lock_guard lock(s.source_mu);
    o["source"] = s.source ? ojson(*s.source) : ojson(nullptr);
  }
  o["sent"] = s.sent.load();
  o["failed"] = failed;
  // With every at 20, three failures and either no picture yet or one at least 60 s old make the
  // view stale. 3ull keeps the product in 64 bits.
  o["stale"] = enabled && failed > 2 && (!ago || static_cast<std::uint64_t>(*ago) >= 3ull * every);
  return o;
}

// Both checks come before any change, so a refused call leaves a running view as it was. Switching
// off needs no room, but the interval must be an allowed one even then. With the view already on,
// the call changes just the interval and the key and starts no thread.
std::expected<ojson, std::string> set_agent_view(AppHandle& app, bool enabled, std::uint32_t every_s,
                                                 std::optional<std::string> call_key) {
  if (enabled && !in_room(app)) return std::unexpected(std::string("not_in_sala"));
  if (std::find(std::begin(kAllowedIntervals), std::end(kAllowedIntervals), every_s) == std::end(kAllowedIntervals))
    return std::unexpected(std::string("invalid_interval"));
  auto s = agent_view_state(app);
  // A blank key, or one over 300 bytes, is ignored without an error and the stored key stays.
  if (call_key && call_key->size() <= 300) {
    if (!trim_ascii_space(*call_key).empty()) {
      std::lock_guard lock(s->key_mu);
      s->call_key = *call_key;
    }
  }
  s->every_s.store(every_s);
  bool before = s->enabled.exchange(enabled);
  if (enabled && !before) {
    s->sent.store(0);
    s->failed.store(0);
    {
      std::lock_guard lock(s->capture_mu);
      s->last_capture.reset();
    }
    {
      std::lock_guard lock(s->source_mu);
      s->source.reset();
    }
    s->snapshot_requested.store(true);
    std::uint64_t token = s->token.fetch_add(1) + 1;
    reap(*s);
    // A thread of an earlier switch-on that has not yet seen the change ends on
    // the new token; this one always starts, so switching off and on within one
    // tick still leaves a view running.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Counted before the start, since the worker's own decrement could otherwise come first; a
    // failed start takes it back.
    s->threads_running.fetch_add(1);
    AppHandle* handle = &app;
    auto t = runtime::spawn_thread("vt-agent-view", [handle, s, token, done] {
      run_agent_view(handle, s, token);
      done->store(true);
    });
    if (!t) {
      s->threads_running.fetch_sub(1);
      s->enabled.store(false);
      return std::unexpected("thread: " + t.error());
    }
    {
      std::lock_guard lock(s->threads_mu);
      s->threads.push_back({std::move(*t), done});
    }
    spdlog::info("[agent-view] ligado: a cada {} s", every_s);
  } else if (!enabled) {
    spdlog::info("[agent-view] desligado");
  }
  auto slot = engine::engine_slot(app);
  engine::emit_state(*slot);
  return engine::engine_status_snapshot(*slot);
}

std::vector<CommandEntry> agent_view_commands() {
  return {{"set_agent_view", false, [](AppHandle& app, const json& a) -> std::expected<ojson, std::string> {
             const char* cmd = "set_agent_view";
             auto enabled = jr::arg<bool>(a, "enabled", cmd, jr::read_bool);
             if (!enabled) return std::unexpected(enabled.error());
             auto every = jr::arg<std::uint32_t>(a, "everyS", cmd, jr::read_u32);
             if (!every) return std::unexpected(every.error());
             auto key = jr::opt_arg<std::string>(a, "callKey", cmd, jr::text_reader(jr::caps::kId));
             if (!key) return std::unexpected(key.error());
             return set_agent_view(app, *enabled, *every, std::move(*key));
           }}};
}

void on_room_message(AppHandle& app, const json& m) {
  if (!m.is_object()) return;
  auto type = m.find("type");
  if (type == m.end() || !type->is_string()) return;
  auto s = agent_view_state(app);
  if (*type == "snapshot_now") {
    s->snapshot_requested.store(true);
    return;
  }
  // A roster whose vision is absent, is not an object or has no every_s value means nobody
  // watches. No state is published here; the worker does that as it ends.
  if (*type == "roster") {
    bool watching = false;
    if (auto v = m.find("vision"); v != m.end() && v->is_object()) {
      auto e = v->find("every_s");
      watching = e != v->end() && !e->is_null();
    }
    if (!watching && s->enabled.exchange(false)) spdlog::info("[agent-view] o agente que via saiu: desligado");
  }
}

void on_engine_stopped(AppHandle& app) { agent_view_state(app)->enabled.store(false); }

// Takes the list over under the lock and joins outside it. It does not lower enabled itself, so
// the view must be off or the room left, else the join keeps waiting.
void join_agent_view_threads(AppHandle& app) {
  auto s = agent_view_state(app);
  std::list<AgentViewState::Worker> all;
  {
    std::lock_guard lock(s->threads_mu);
    all.swap(s->threads);
  }
  for (auto& w : all) w.thread.join();
}

}  // namespace velmora::agent_view
