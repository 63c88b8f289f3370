#pragma once
// What the settings commands ask of the running translation and of the bar
// window. The engine and the window layer register their implementations in
// the application handle's managed state at start-up; while none is
// registered, no engine runs and there is no bar window to place.
#include "base/common/app_handle.hpp"
#include "storage/settings/settings.hpp"

#include <memory>

namespace velmora {

struct EngineHooks {
  virtual ~EngineHooks() = default;
  // True unless the engine slot holds the stopped marker.
  virtual bool engine_running() const = 0;
  // Lays a stored record onto the running engine under the slot's lock: monitor
  // gains (unless the first-run test holds them), microphone and call capture
  // switches, and the original-voice mode of a one-to-one call. Nothing when
  // no engine runs.
  virtual void apply_settings_change(const Settings& s) = 0;
  // Starts the debounced reconnect check when an engine runs; never fails.
  virtual void schedule_hello_check() = 0;
};

struct BarHooks {
  virtual ~BarHooks() = default;
  // Forgets the user's latest move of the bar (under its own lock).
  virtual void clear_bar_move() = 0;
  // True while the bar is docked to another window.
  virtual bool bar_docked() const = 0;
  // Moves the bar to where the settings put it; nothing without a bar window.
  virtual void place_bar(const Settings& s) = 0;
};

inline void register_engine_hooks(AppHandle& app, std::shared_ptr<EngineHooks> hooks) {
  app.states().manage<EngineHooks>(std::move(hooks));
}
inline void register_bar_hooks(AppHandle& app, std::shared_ptr<BarHooks> hooks) {
  app.states().manage<BarHooks>(std::move(hooks));
}

inline bool engine_running(const AppHandle& app) {
  auto h = app.try_state<EngineHooks>();
  return h && h->engine_running();
}

}  // namespace velmora
