#pragma once
// What the views show about the virtual audio set-up, and the install command
// that fixes a missing piece on the user's distribution.
#include "base/common/json_fwd.hpp"
#include "audio/sound_server/sys.hpp"

#include <string>
#include <string_view>

namespace velmora::sound_server {

// Keys in byte order: fixCommand, micLabel, micReady, platform, problem,
// server, tools. Never fails.
json virtual_audio_report(SoundTools& t, std::string_view os_release);
json virtual_audio_report();

}  // namespace velmora::sound_server
