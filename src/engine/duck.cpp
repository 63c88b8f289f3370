#include "engine/internal.hpp"
#include "base/runtime/thread.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace velmora::engine {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::milliseconds(30);
constexpr auto kRescan = std::chrono::seconds(3);
constexpr auto kPassthroughWindow = std::chrono::seconds(6);

// When a passthrough stops counting, if one is counting now.
std::optional<SteadyClock::time_point> passthrough_ends(EngineShared& slot) {
  std::lock_guard lock(slot.passthrough_mu);
  if (!slot.last_passthrough) return std::nullopt;
  return *slot.last_passthrough + kPassthroughWindow;
}

// Steps the level every 30 ms while it moves toward its target. Once it has
// settled, the thread sleeps until something it reads changes (`duck_changed`),
// a passthrough stops counting or the next rescan is due.
void duck_loop(SlotRef slot, std::uint64_t generation) {
  float level = 1.0f;
  auto last_step = SteadyClock::now();
  std::optional<SteadyClock::time_point> last_rescan, last_warning;
  bool moving = true;
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(slot->duck_wake.mutex());
    seen = slot->duck_wake.version();
  }
  for (;;) {
    {
      auto deadline = last_step + kStep;
      if (!moving) {
        deadline = last_rescan ? *last_rescan + kRescan : last_step;
        if (auto ends = passthrough_ends(*slot); ends && *ends > SteadyClock::now())
          deadline = std::min(deadline, *ends + std::chrono::milliseconds(1));
      }
      std::unique_lock lock(slot->duck_wake.mutex());
      while (slot->duck_wake.version() == seen && slot->duck_wake.wait_until(lock, deadline)) {}
      seen = slot->duck_wake.version();
    }
    auto now = SteadyClock::now();
    float dt = std::chrono::duration<float, std::milli>(now - last_step).count();
    // After a settled wait the first step is one period's worth, as if the
    // thread had stepped all along.
    if (!moving) dt = std::min(dt, std::chrono::duration<float, std::milli>(kStep).count());
    last_step = now;
    if (slot->generation.load() != generation) return;
    auto target_rec = call_duck_target(*slot);
    if (!target_rec) return;

    float target = 1.0f;
    if (slot->duck_enabled->load() && call_duck_target(*slot)) {
      float b = slot->original_bed_level.load();
      if (slot->in_ready.load() && std::isfinite(b) && b < 1.0f && !passthrough_recent(*slot))
        target = std::max(0.0f, b);
    }
    float next = level > target ? std::max(level - dt / 300.0f, target) : std::min(level + dt / 600.0f, target);
    moving = std::fabs(next - level) > std::numeric_limits<float>::epsilon();
    if (moving) {
      float g = std::clamp(next, 0.0f, 4.0f);
      // Only while the run is still the slot's: a stop that has returned leaves
      // its gains as they were.
      std::lock_guard lock(slot->engine_mu);
      if (!slot->engine || slot->engine->phones_gains != target_rec->gains) return;
      target_rec->gains->left.store(g);
      target_rec->gains->right.store(g);
      level = next;
    }
    if (!last_rescan || now - *last_rescan >= kRescan) {
      last_rescan = now;
      if (slot->call_app_seen->load() != 0) slot->call_app_seen->store(0);
      if (!last_warning || now - *last_warning >= std::chrono::seconds(30)) {
        last_warning = now;
        spdlog::info("[duck] videochamada não encontrada (sessões ativas: {})", "nenhuma");
      }
    }
    slot->duck_handled.store(seen);
  }
}

}  // namespace

std::optional<DuckTarget> call_duck_target(EngineShared& slot) {
  std::lock_guard lock(slot.engine_mu);
  RunningEngine* e = slot.engine.get();
  if (!e || !e->duck_1to1 || !e->phones_gains) return std::nullopt;
  return DuckTarget{e->phones ? audio::queued_samples(*e->phones) > 0 : false, e->phones_gains};
}

bool passthrough_recent(EngineShared& slot) {
  std::lock_guard lock(slot.passthrough_mu);
  if (!slot.last_passthrough) return false;
  return SteadyClock::now() - *slot.last_passthrough < kPassthroughWindow;
}

std::uint64_t duck_changed(EngineShared& slot) {
  std::unique_lock lock(slot.duck_wake.mutex());
  slot.duck_wake.notify_locked(lock);
  return slot.duck_wake.version();
}

void spawn_call_duck_1to1(const SlotRef& slot) {
  std::uint64_t gen = slot->generation.load();
  slot->duck_threads.fetch_add(1);
  auto t = runtime::spawn_background("vt-duck-1to1", [slot, gen] {
    duck_loop(slot, gen);
    slot->duck_threads.fetch_sub(1);
  });
  if (!t) {
    slot->duck_threads.fetch_sub(1);
    spdlog::warn("[duck] chamada 1->1: thread não iniciou: {}", t.error());
  }
}

}  // namespace velmora::engine
