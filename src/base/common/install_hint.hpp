#pragma once
// The shell commands that install what the program needs from the
// distribution (the loopback camera module, the sound tools, a sound server),
// chosen by the distribution family an os-release text names. The camera's
// status and the virtual audio report show the same hints.
#include <string>
#include <string_view>

namespace velmora {

// The value of KEY in an os-release text (first line "KEY=..."), double quotes
// removed at both ends; empty when absent.
std::string os_release_value(std::string_view os_release, std::string_view key);

// The shell command that installs a component ("camera", "tools", "no_server",
// "pulseaudio") on the distribution the os-release text names; empty for any
// other component.
std::string setup_hint(std::string_view component, std::string_view os_release);

}  // namespace velmora
