#pragma once
// What the views show about the virtual audio set-up, and the install command
// that fixes a missing piece on the user's distribution.
#include "common/json.hpp"
#include "linux_audio/sys.hpp"

#include <string>
#include <string_view>

namespace velmora::linux_audio {

// Install command for a problem word ("tools", "no_server", "pulseaudio",
// "camera") on the distribution that /etc/os-release text names; empty for any
// other word.
std::string setup_hint(std::string_view problem, std::string_view os_release);

// Keys in byte order: fixCommand, micLabel, micReady, platform, problem,
// server, tools. Never fails.
json virtual_audio_report(SoundTools& t, std::string_view os_release);
json virtual_audio_report();

}  // namespace velmora::linux_audio
