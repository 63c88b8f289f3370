#include "engine/internal.hpp"
#include "base/runtime/async.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace velmora::engine {

namespace {

constexpr auto kTaskWait = std::chrono::seconds(20);
// At the exit, how long an aborted task may take to end.
constexpr auto kExitTaskWait = std::chrono::seconds(2);

// Whole seconds, rounded to the nearest with ties to even, as the statistics show them.
long long whole(float s) { return static_cast<long long>(std::nearbyint(s)); }

std::string join_labels(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += '+';
    out += s;
  }
  return out;
}

void log_statistics(const RunningEngine& e) {
  if (!spdlog::should_log(spdlog::level::info)) return;
  std::string labels = e.meters ? join_labels(e.meters->call_kinds.get()) : std::string();
  auto frames = [](const audio::CaptureStatsHandle& st, auto member) -> float {
    return st ? static_cast<float>((st.get()->*member).load()) * 0.02f : 0.0f;
  };
  auto played = [](const audio::QueuePtr& q) -> float {
    return q ? static_cast<float>(q->played.load()) / 16000.0f : 0.0f;
  };
  // Seconds of received voice dropped because a queue was full.
  auto dropped_s = [](const audio::QueuePtr& q) -> float {
    return q ? static_cast<float>(q->dropped.load()) / 16000.0f : 0.0f;
  };
  auto count = [](const audio::QueuePtr& q, auto member) -> std::uint64_t { return q ? (q.get()->*member).load() : 0; };
  using CS = audio::CaptureStats;
  using PQ = audio::PlaybackQueue;
  spdlog::info(
      "[engine] parada: via de entrada {} s enviados, {} s em silêncio (nossa voz tocando); voz traduzida {} s "
      "tocados; mic {} s enviados; captura da chamada: {}",
      whole(frames(e.in_stats, &CS::chunks_sent)), whole(frames(e.in_stats, &CS::chunks_silenced)),
      whole(played(e.voice)), whole(frames(e.out_stats, &CS::chunks_sent)), labels.empty() ? "nenhuma" : labels);
  spdlog::info(
      "[engine] voz: buracos no meio da fala (rebuffer) cabo {} / monitor {} / fones {}; underruns {} / {} / {}; "
      "fones tocaram {} s; descartados por fila cheia {} / {} / {} s",
      count(e.voice, &PQ::rebuffers), count(e.monitor, &PQ::rebuffers), count(e.phones, &PQ::rebuffers),
      count(e.voice, &PQ::underruns), count(e.monitor, &PQ::underruns), count(e.phones, &PQ::underruns),
      whole(played(e.phones)), whole(dropped_s(e.voice)), whole(dropped_s(e.monitor)), whole(dropped_s(e.phones)));
}

// Ready once the task's body has returned (an abort alone does not count: the
// body may still be running and touching what the run shares).
runtime::WaitPoint finished_point(runtime::Task& t) {
  auto* s = t.state().get();
  return {&s->sig, [s] { return s->done; }};
}

// Waits for the task's body to end, until the deadline; at the exit the task is
// aborted and given a short while more.
runtime::awaitable<bool> await_task(runtime::Task& t, runtime::Clock::time_point deadline, runtime::Flag& exiting) {
  if (!t) co_return true;
  auto a = runtime::arms(finished_point(t), exiting.wait_point());
  int i = co_await runtime::race(a, deadline);
  if (i == 0) co_return true;
  if (i < 0) co_return false;
  t.abort();
  auto b = runtime::arms(finished_point(t));
  co_return co_await runtime::race(b, std::min(deadline, runtime::Clock::now() + kExitTaskWait)) == 0;
}

runtime::awaitable<void> late_stop(std::unique_ptr<RunningEngine>& old, const SlotRef& slot,
                                   std::optional<runtime::NamedThread>& audio_thread, std::uint64_t generation) {
  // The audio thread first: it feeds the tasks' channels, and its end closes them.
  if (audio_thread) {
    auto t = std::make_shared<runtime::NamedThread>(std::move(*audio_thread));
    auto join = [t] { t->join(); };
    co_await runtime::blocking(join);
    if (slot->exiting->is_set()) spdlog::info("[engine] exit: the audio thread has ended");
  }
  auto tasks = std::move(old->tasks);
  if (old->room)
    for (auto& t : old->room->tasks) tasks.push_back(std::move(t));
  auto deadline = runtime::Clock::now() + kTaskWait;
  for (auto& t : tasks) {
    bool ended = co_await await_task(t, deadline, *slot->exiting);
    // Past the deadline the rest are let go unawaited (they had the stop
    // signal); at the exit each one is still cut short.
    if (!ended && !slot->exiting->is_set()) break;
  }
  tasks.clear();
  old.reset();

  if (slot->generation.load() != generation || engine_running(*slot)) {
    spdlog::info("[engine] parada antiga terminou depois de um novo início; status mantido");
  } else {
    std::lock_guard lock(slot->pending_mu);
    if (auto p = std::exchange(slot->pending_error, std::nullopt)) {
      set_engine_error(*slot, std::move(p->first), std::move(p->second));
    } else {
      {
        std::lock_guard sessions_lock(slot->sessions_mu);
        slot->sessions.clear();
      }
      set_engine_status(*slot, EngineStatusCode::Idle);
    }
  }
  {
    std::lock_guard lock(slot->late_mu);
    slot->late_stops.fetch_sub(1);
  }
  slot->late_cv.notify_all();
}

}  // namespace

void stop_running_engine(const SlotRef& slot) {
  std::unique_ptr<RunningEngine> old;
  {
    std::lock_guard lock(slot->engine_mu);
    old = std::move(slot->engine);
    if (!old && slot->launching) slot->stop_in_launch = true;
  }
  if (!old) return;
  duck_changed(*slot);
  set_engine_status(*slot, EngineStatusCode::Stopping);
  {
    std::lock_guard lock(slot->callback_mu);
    if (slot->status_callback && *slot->status_callback) (*slot->status_callback)(false, std::nullopt);
  }
  if (old->stop) old->stop->set();
  auto host = engine_links().host;
  if (host.on_engine_stopped) host.on_engine_stopped(*slot->app);
  log_statistics(*old);
  // Whichever part of the run gave the face client its session (an "out" lane
  // or a room's call voice), the link ends with the run.
  if (host.set_face_session) host.set_face_session(std::nullopt);
  if (old->room && old->room->on_stop) old->room->on_stop();
  if (old->ptt) {
    clear_ptt_state();
    old->ptt.reset();
  }
  old->audio_stop.reset();
  auto thread = std::move(old->audio_thread);
  old->audio_thread.reset();
  auto gen = slot->generation.load();
  slot->late_stops.fetch_add(1);
  runtime::spawn([old = std::move(old), slot, thread = std::move(thread), gen]() mutable -> runtime::awaitable<void> {
    co_await late_stop(old, slot, thread, gen);
  });
}

void stop_engine(AppHandle& app) {
  auto slot = engine_slot(app);
  if (engine_running(*slot)) stop_stamp().exchange(unix_now_secs());
  stop_running_engine(slot);
  refresh_tray_later(app, false);
}

bool stop_engine_for_exit(AppHandle& app, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto slot = engine_slot(app);
  // Nothing of a run may outlive the application it reports to: no new run
  // starts, the late stops stop waiting for goodbyes and end their runs' tasks
  // now, and a run still starting takes itself down when its devices are open.
  slot->exiting->set();
  stop_engine(app);
  bool down = false;
  {
    std::unique_lock launch(slot->launch_mu, deadline);
    if (launch.owns_lock()) {
      launch.unlock();
      std::unique_lock lock(slot->late_mu);
      down = slot->late_cv.wait_until(lock, deadline, [&] { return slot->late_stops.load() == 0; });
    }
  }
  if (down) spdlog::info("[engine] exit: the run has ended");
  else spdlog::warn("[engine] exit: the run did not end within {} ms", limit.count());
  return down;
}

}  // namespace velmora::engine
