/*
 * Restarts a running translation after a settings change, once a burst of changes has gone quiet.
 * Scheduling takes a new generation number and starts a background thread that sleeps, then runs
 * the check with that number. The check acts only if its number is still the newest, and restarts
 * by a stop, a pause and a start.
 */
#include "engine/internal.hpp"
#include "base/runtime/thread.hpp"
#include "engine/session/hello.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"

#include <spdlog/spdlog.h>

#include <thread>

namespace velmora::engine {

namespace {

std::atomic<std::int64_t> g_settle_ms{700};
std::atomic<std::int64_t> g_pause_ms{400};

}  // namespace

std::atomic<std::uint64_t>& hello_generation() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}

std::atomic<int>& hello_checks_in_flight() {
  static std::atomic<int> n{0};
  return n;
}

void set_hello_check_delays(std::chrono::milliseconds settle, std::chrono::milliseconds pause) {
  g_settle_ms.store(settle.count());
  g_pause_ms.store(pause.count());
}

void schedule_hello_check(AppHandle& app) {
  if (!engine_running(*engine_slot(app))) return;
  // fetch_add returns the old value, so the check keeps the number it just made current. Three
  // changes within 700 ms get, say, 1, 2 and 3: the first two wake, read 3 and return.
  std::uint64_t g = hello_generation().fetch_add(1) + 1;
  // Counted before the thread exists, so its decrement cannot come first; a failed spawn takes the
  // count back below.
  hello_checks_in_flight().fetch_add(1);
  auto t = runtime::spawn_background("vt-hello-check", [&app, g] {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms.load()));
    run_hello_check(app, g);
    hello_checks_in_flight().fetch_sub(1);
  });
  if (!t) hello_checks_in_flight().fetch_sub(1);
}

void run_hello_check(AppHandle& app, std::uint64_t g) {
  if (hello_generation().load() != g) return;
  // Read after the wait, so the comparison sees the burst's last saved values.
  Settings s = apply_runtime_override(load_settings(app), current_runtime_override(app), env_forced());
  auto slot = engine_slot(app);
  if (!engine_running(*slot)) return;
  bool hello_changed, due;
  {
    // Both answers are copied out under the lock, which must be free before the restart: a launch
    // takes it to reset these fields. An empty signature (a room, the first test) rules out a
    // hello change.
    std::lock_guard lock(slot->signature_mu);
    // The original voice sends no hello: its languages and voice wait for the next start.
    hello_changed = s.voiceMode != "original" && !slot->config_signature.empty() &&
                    session::engine_config_signature(s) != slot->config_signature;
    due = slot->restart_due;
  }
  if (!hello_changed && !due) return;
  if (hello_changed)
    spdlog::info("idiomas/voz mudaram com a tradução ligada ({} -> {}): reconectando", session::own_language(s),
                 session::other_language(s));
  else spdlog::info("push-to-talk ou modo de voz mudou com a tradução ligada: reiniciando");
  stop_engine(app);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_pause_ms.load()));
  // A failed start is not retried here; the translation stays off.
  if (auto r = start_engine(app); !r) {
    if (hello_changed) spdlog::warn("reconexão depois da troca de idiomas/voz falhou: {}", r.error());
    else spdlog::warn("reinício depois da troca de push-to-talk/modo de voz falhou: {}", r.error());
    // The user's own switch (push-to-talk, the voice mode) stopped the run: the
    // views' log says why it stayed off, as after a start they asked for.
    if (due) emit_log(app, "não foi possível ligar: " + r.error());
  }
}

}  // namespace velmora::engine
