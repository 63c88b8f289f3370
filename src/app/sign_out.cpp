#include "app/sign_out.hpp"

#include "app/focus.hpp"
#include "desktop/overlay/phase.hpp"
#include "engine/engine.hpp"

namespace velmora::app {

bool sign_out_confirmed(const shell::DialogAnswer& answer, const std::optional<std::string>& ok_label) {
  using K = shell::DialogAnswer::Kind;
  switch (answer.kind) {
    case K::Ok:
    case K::Yes: return true;
    case K::Custom: return answer.text == ok_label.value_or("Ok");
    default: return false;
  }
}

void confirm_sign_out(shell::Shell& app, const std::function<shell::DialogAnswer()>& ask,
                      const std::optional<std::string>& ok_label) {
  if (!ask || !sign_out_confirmed(ask(), ok_label)) return;
  if (engine::engine_running(app)) engine::stop_engine(app);
  (void)emit_to_window(app, "login", "vt://sign-out");
  // The windows leave the account at once, whether or not the sign-in page has
  // loaded and heard the event yet: its report of the phase is the same one.
  overlay::set_app_phase(app, "login");
}

}  // namespace velmora::app
