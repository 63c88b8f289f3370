#pragma once
// What the views show about the virtual audio set-up, and the install command
// that fixes a missing piece on the user's distribution.
#include "common/json.hpp"
#include "linux_audio/sys.hpp"

#include <string>
#include <string_view>

namespace velmora::linux_audio {

// Keys in byte order: fixCommand, micLabel, micReady, platform, problem,
// server, tools. Never fails.
json virtual_audio_report(SoundTools& t, std::string_view os_release);
json virtual_audio_report();

}  // namespace velmora::linux_audio
