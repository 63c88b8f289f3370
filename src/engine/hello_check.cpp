#include "engine/engine.hpp"
#include "base/runtime/thread.hpp"
#include "storage/settings/engine_hooks.hpp"
#include "storage/settings/hello.hpp"
#include "storage/settings/language.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"

#include <spdlog/spdlog.h>

#include <thread>

namespace velmora::engine {

namespace {

std::atomic<std::int64_t> g_settle_ms{700};
std::atomic<std::int64_t> g_pause_ms{400};

class Hooks final : public EngineHooks {
 public:
  explicit Hooks(AppHandle& app) : app_(app) {}
  bool engine_running() const override { return engine::engine_running(*engine_slot(app_)); }
  void apply_settings_change(const Settings& s) override {
    auto slot = engine_slot(app_);
    {
      std::lock_guard lock(slot->engine_mu);
      RunningEngine* e = slot->engine.get();
      if (!e) return;
      if (e->monitor_gains && !slot->first_test.load()) {
        auto [l, r] = monitor_ear_gains(s.monitor.ear, s.monitor.volume);
        e->monitor_gains->enabled.store(s.monitor.enabled);
        e->monitor_gains->left.store(audio::clamp_gain(l));
        e->monitor_gains->right.store(audio::clamp_gain(r));
      }
      if (auto& f = e->mic_flags) {
        f->gate_ms.store(s.gateMs);
        f->agc.store(s.micAgc);
        f->gate.store(s.micGate);
        f->noise_suppression.store(s.noiseSuppression);
        f->echo_cancel.store(s.echoCancel);
        f->raw.store(s.micRaw);
      }
      if (auto& f = e->call_flags) {
        f->gate.store(s.callGate);
        f->gate_ms.store(s.gateMs);
      }
    }
    apply_bed_gain_live(*slot, s);
  }
  void schedule_hello_check() override { engine::schedule_hello_check(app_); }

 private:
  AppHandle& app_;
};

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
  std::uint64_t g = hello_generation().fetch_add(1) + 1;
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
  Settings s = apply_runtime_override(load_settings(app), current_runtime_override(app), env_forced());
  auto slot = engine_slot(app);
  if (!engine_running(*slot)) return;
  if (s.voiceMode == "original") return;
  bool changed;
  {
    std::lock_guard lock(slot->signature_mu);
    changed = !slot->config_signature.empty() && engine_config_signature(s) != slot->config_signature;
  }
  if (!changed) return;
  spdlog::info("idiomas/voz mudaram com a tradução ligada ({} -> {}): reconectando", own_language(s.myLang),
               other_language(s));
  stop_engine(app);
  std::this_thread::sleep_for(std::chrono::milliseconds(g_pause_ms.load()));
  if (auto r = start_engine(app); !r) spdlog::warn("reconexão depois da troca de idiomas/voz falhou: {}", r.error());
}

void register_engine(AppHandle& app) {
  if (!app.try_state<EngSlot>()) app.states().manage<EngSlot>(std::make_shared<EngSlot>());
  register_engine_hooks(app, std::make_shared<Hooks>(app));
}

}  // namespace velmora::engine
