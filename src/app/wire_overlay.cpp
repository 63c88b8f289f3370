// Click-through regions, window commands and the phase, the captions window and
// the secondary windows: their commands in the dispatcher and the phase's links.
#include "app/dispatcher.hpp"
#include "app/focus.hpp"
#include "app/wiring.hpp"
#include "base/common/json_read.hpp"
#include "engine/engine.hpp"
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/click_through.hpp"
#include "desktop/overlay/phase.hpp"
#include "desktop/overlay/secondary.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/tray/main_post.hpp"
#include "desktop/tray/tray.hpp"

namespace velmora::app {

namespace {

using R = std::expected<Answer, std::string>;

// The body of a command without arguments that answers null.
Command plain(std::string name, void (*fn)(shell::Shell&)) {
  return {std::move(name), Mode::Now, [fn](CallContext& c, const json&) -> R {
            fn(c.app);
            return Answer(nullptr);
          }};
}

Command hit_rects_command(std::string name, overlay::HitSlot& (*slot)()) {
  return {std::move(name), Mode::Now, [slot](CallContext& c, const json& a) -> R {
            if (c.bytes_payload)
              return std::unexpected(jr::invalid_args(
                  "rects", c.command,
                  "command " + c.command + " expected a value for key rects but the IPC call used a bytes payload"));
            auto rects = jr::arg<std::vector<overlay::HitRect>>(a, "rects", c.command, overlay::read_hit_rects);
            if (!rects) return std::unexpected(rects.error());
            slot().store(*rects);
            return Answer(nullptr);
          }};
}

void wire_phase_links() {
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
}

}  // namespace

void wire_overlay() {
  wire_phase_links();

  add_commands({
      hit_rects_command("set_bar_hit_rects", &overlay::bar_hit_rects),
      hit_rects_command("set_captions_hit_rects", &overlay::captions_hit_rects),
      {"set_app_phase", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto phase = text_arg(c, a, "phase", jr::caps::kPhase);
         if (!phase) return std::unexpected(phase.error());
         overlay::set_app_phase(c.app, *phase);
         return Answer(nullptr);
       }},
      plain("show_window", [](shell::Shell& app) { show_main_window(app); }),
      plain("show_login", [](shell::Shell& app) { show_login_window(app); }),
      plain("hide_login", [](shell::Shell& app) { overlay::hide_window(app, "login"); }),
      plain("hide_bar", [](shell::Shell& app) { overlay::hide_window(app, "main"); }),
      plain("hide_settings", [](shell::Shell& app) { overlay::hide_window(app, "settings"); }),
      plain("open_settings", [](shell::Shell& app) { overlay::open_settings_panel(app); }),
      plain("auth_changed", [](shell::Shell& app) { overlay::auth_changed(app); }),
      {"open_window", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto kind = text_arg(c, a, "kind", jr::caps::kKind);
         if (!kind) return std::unexpected(kind.error());
         json params = nullptr;
         if (a.is_object()) {
           if (auto it = a.find("params"); it != a.end()) params = *it;
         }
         if (auto r = overlay::open_window(c.app, *kind, params); !r) return std::unexpected(r.error());
         return Answer(nullptr);
       }},
      {"set_caption_layout", Mode::Task,
       [](CallContext& c, const json& a) -> R {
         auto mode = text_arg(c, a, "mode", jr::caps::kMode);
         if (!mode) return std::unexpected(mode.error());
         if (auto r = overlay::set_caption_layout(c.app, *mode); !r) return std::unexpected(r.error());
         return Answer(nullptr);
       }},
  });
}

}  // namespace velmora::app
