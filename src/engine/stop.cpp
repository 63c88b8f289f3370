#include "engine/engine.hpp"
#include "rt/async.hpp"

#include <spdlog/spdlog.h>

#include <cmath>

namespace velmora::engine {

namespace {

constexpr auto kTaskWait = std::chrono::seconds(20);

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
  std::string labels = e.meters ? join_labels(e.meters->callKinds.get()) : std::string();
  auto frames = [](const audio::CaptureStatsHandle& st, auto member) -> float {
    return st ? static_cast<float>((st.get()->*member).load()) * 0.02f : 0.0f;
  };
  auto played = [](const audio::QueuePtr& q) -> float {
    return q ? static_cast<float>(q->appended.load()) / 16000.0f : 0.0f;
  };
  // Seconds of received voice dropped because a queue was full.
  auto dropped_s = [](const audio::QueuePtr& q) -> float {
    return q ? static_cast<float>(q->dropped.load()) / 16000.0f : 0.0f;
  };
  auto count = [](const audio::QueuePtr& q, auto member) -> std::uint64_t {
    return q ? (q.get()->*member).load() : 0;
  };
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

rt::awaitable<void> late_stop(std::unique_ptr<RunningEngine>& old, const SlotRef& slot,
                              std::optional<rt::NamedThread>& audio_thread, std::uint64_t generation) {
  if (audio_thread) {
    auto t = std::make_shared<rt::NamedThread>(std::move(*audio_thread));
    auto join = [t] { t->join(); };
    co_await rt::blocking(join);
  }
  auto tasks = std::move(old->tasks);
  if (old->room)
    for (auto& t : old->room->tasks) tasks.push_back(std::move(t));
  auto deadline = rt::Clock::now() + kTaskWait;
  for (auto& t : tasks) {
    if (!co_await rt::join(t, deadline)) break;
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
      set_engine_status(*slot, EngineStatusCode::Idle);
    }
  }
  slot->late_stops.fetch_sub(1);
}

}  // namespace

void stop_running_engine(const SlotRef& slot) {
  std::unique_ptr<RunningEngine> old;
  {
    std::lock_guard lock(slot->engine_mu);
    old = std::move(slot->engine);
  }
  if (!old) return;
  set_engine_status(*slot, EngineStatusCode::Stopping);
  {
    std::lock_guard lock(slot->callback_mu);
    if (slot->status_callback && *slot->status_callback) (*slot->status_callback)(false, std::nullopt);
  }
  if (old->stop) old->stop->set();
  auto host = engine_links().host;
  if (host.on_engine_stopped) host.on_engine_stopped(*slot->app);
  log_statistics(*old);
  if (old->face && host.set_face_session) host.set_face_session(std::nullopt);
  if (old->room && old->room->on_stop) old->room->on_stop();
  if (old->ptt) {
    clear_ptt_state();
    old->ptt.reset();
  }
  old->audio_commands.reset();
  auto thread = std::move(old->audio_thread);
  old->audio_thread.reset();
  auto gen = slot->generation.load();
  slot->late_stops.fetch_add(1);
  rt::spawn([old = std::move(old), slot, thread = std::move(thread), gen]() mutable -> rt::awaitable<void> {
    co_await late_stop(old, slot, thread, gen);
  });
}

void stop_engine(AppHandle& app) {
  auto slot = engine_slot(app);
  if (engine_running(*slot)) stop_stamp().exchange(unix_now_secs());
  stop_running_engine(slot);
  refresh_tray_later(app, false);
}

}  // namespace velmora::engine
