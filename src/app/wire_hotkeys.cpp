#include "app/wiring.hpp"
#include "engine/links.hpp"
#include "desktop/hotkeys/hotkeys.hpp"

namespace velmora::app {

// The push-to-talk key source: the engine starts it once per process, at the
// first run that uses push-to-talk, with that run's portal trigger.
void wire_hotkeys() {
  auto l = engine::engine_links();
  l.host.spawn_hotkey_thread = [](const std::string& trigger) { hotkeys::spawn_hotkey_thread(trigger); };
  engine::set_engine_links(std::move(l));
}

}  // namespace velmora::app
