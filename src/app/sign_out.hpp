#pragma once
// The sign-out thread that the tray's "sign-out" item starts.
#include "desktop/shell/shell.hpp"

#include <functional>
#include <optional>
#include <string>

namespace velmora::app {

// Whether a dialog answer confirms: Ok, Yes, or the custom button whose text is
// the OK label ("Ok" when the dialog has none).
bool sign_out_confirmed(const shell::DialogAnswer& answer, const std::optional<std::string>& ok_label);

// Body of the unnamed sign-out thread: asks (blocking this thread only); on a
// confirmation stops a running translation, sends "vt://sign-out" (null) to the
// sign-in window "login", whose page ends the session, and puts the windows in
// the signed-out phase ("login") without waiting for that page.
void confirm_sign_out(shell::Shell& app, const std::function<shell::DialogAnswer()>& ask,
                      const std::optional<std::string>& ok_label);

}  // namespace velmora::app
