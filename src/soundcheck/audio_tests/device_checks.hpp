#pragma once
// What the settings and set-up views ask about the devices: warnings about a
// badly chosen wiring, how loud an input is right now, and whether a calling
// application is in a call.
#include "audio/devices/host.hpp"
#include "base/common/json_fwd.hpp"
#include "storage/settings/settings.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::audio_tests {

// Entries "warn.{key}" U+001F detail, in the order mic, cable, phones, push-to-talk.
// `virtual_mic_loaded`: the sound server holds the virtual microphone that the
// translated voice is played into on this platform.
std::vector<std::string> check_device_warnings(audio::AudioHost& host, const Settings& settings,
                                               bool virtual_mic_loaded);
std::vector<std::string> check_device_warnings(const Settings& settings);

// The loudest RMS (16-bit units) of the input named `spec` (blank: the
// system's microphone) over `duration`.
std::expected<float, std::string> probe_input(audio::AudioHost& host, std::string_view spec,
                                              std::chrono::milliseconds duration = std::chrono::milliseconds(600));

// The same for the live meters of the sign-in, set-up and settings pages, on
// the process's host: the input stays open a few seconds after each ask, so
// asking again every moment costs the listen alone. `close_live_probe` closes
// it at once (the application's exit).
std::expected<float, std::string> probe_input_live(std::string_view spec,
                                                   std::chrono::milliseconds duration = std::chrono::milliseconds(600));
void close_live_probe();

// Looks for a call on thread "vt-call-detect"; null when none is found.
std::expected<ojson, std::string> call_detect();

}  // namespace velmora::audio_tests
