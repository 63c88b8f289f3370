#include "engine/engine.hpp"
#include "base/runtime/thread.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace velmora::engine {

namespace {

using SteadyClock = std::chrono::steady_clock;

void duck_loop(SlotRef slot, std::uint64_t generation) {
  float level = 1.0f;
  auto last_step = SteadyClock::now();
  std::optional<SteadyClock::time_point> last_rescan, last_warning;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto now = SteadyClock::now();
    float dt = std::chrono::duration<float, std::milli>(now - last_step).count();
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
    if (std::fabs(next - level) > std::numeric_limits<float>::epsilon()) {
      float g = std::clamp(next, 0.0f, 4.0f);
      // Only while the run is still the slot's: a stop that has returned leaves
      // its gains as they were.
      std::lock_guard lock(slot->engine_mu);
      if (!slot->engine || slot->engine->phones_gains != target_rec->gains) return;
      target_rec->gains->left.store(g);
      target_rec->gains->right.store(g);
      level = next;
    }
    slot->duck_passes.fetch_add(1);
    if (!last_rescan || now - *last_rescan >= std::chrono::seconds(3)) {
      last_rescan = now;
      if (slot->call_app_seen->load() != 0) slot->call_app_seen->store(0);
      if (!last_warning || now - *last_warning >= std::chrono::seconds(30)) {
        last_warning = now;
        spdlog::info("[duck] videochamada não encontrada (sessões ativas: {})", "nenhuma");
      }
    }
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
  return SteadyClock::now() - *slot.last_passthrough < std::chrono::seconds(6);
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
