// What the engine does when the settings change: a saved record is laid onto
// the run at once, and a change the run must be restarted for (what the lanes'
// hellos carry, push-to-talk, the voice mode) restarts it (the hello check,
// after a short wait).
#include "engine/internal.hpp"
#include "engine/run_settings.hpp"
#include "storage/settings/changes.hpp"

namespace velmora::engine {

void apply_settings_change(AppHandle& app, const Settings& s) {
  auto slot = engine_slot(app);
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

void note_saved_settings(EngineShared& slot, const Settings& s) {
  std::lock_guard lock(slot.signature_mu);
  if (slot.restart_key) slot.restart_due = restart_key(s) != *slot.restart_key;
}

void register_engine(AppHandle& app) {
  if (!app.try_state<EngSlot>()) app.states().manage<EngSlot>(std::make_shared<EngSlot>());
  subscribe_settings(app, [](AppHandle& handle, const SettingsChange& change) {
    switch (change.kind) {
      case SettingsChange::Kind::Saved:
        if (change.settings) {
          apply_settings_change(handle, *change.settings);
          // Push-to-talk and the voice mode change only with a save (the
          // runtime override carries neither), so the saved record tells.
          note_saved_settings(*engine_slot(handle), *change.settings);
        }
        schedule_hello_check(handle);
        return;
      case SettingsChange::Kind::RuntimeSet: schedule_hello_check(handle); return;
      case SettingsChange::Kind::BarAnchored: return;
    }
  });
}

}  // namespace velmora::engine
