// The views' phase in the application: what a phase change does to the engine,
// the tray and the windows it brings forward.
#include "app/focus.hpp"
#include "app/wiring.hpp"
#include "engine/engine.hpp"
#include "desktop/meeting/meeting.hpp"
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/phase.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/tray/main_post.hpp"
#include "desktop/tray/tray.hpp"

namespace velmora::app {

void wire_overlay() {
  auto& l = overlay::phase_links();
  l.engine_running = [](AppHandle& app) { return engine::engine_running(app); };
  l.stop_engine = [](AppHandle& app) { engine::stop_engine(app); };
  l.stop_first_test_engine = [](AppHandle& app) { engine::stop_first_test_engine(app); };
  // Queued behind the tray changes posted before it; not awaited.
  l.apply_phase_to_tray = [](shell::Shell& app, bool ready, bool signed_in, bool translating) {
    auto* handle = &app;
    tray::post_to_main(
        [handle, ready, signed_in, translating] { tray::apply_phase_to_tray(*handle, ready, signed_in, translating); });
  };
  l.show_main_window = [](shell::Shell& app) { show_main_window(app); };
  l.show_login_window = [](shell::Shell& app) { show_login_window(app); };
  // A translation the meeting paused stays off: nobody is signed in to resume it for.
  l.close_meeting = [](shell::Shell& app) {
    meeting::call_off_resume_after_meeting();
    meeting::close_meeting_window(app);
  };
  l.restore_captions = [](shell::Shell& app) { overlay::restore_caption_window(app); };
}

}  // namespace velmora::app
