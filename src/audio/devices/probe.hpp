#pragma once
// How loud an input device is right now: opens it for a fixed time and keeps
// the loudest buffer's RMS (in 16-bit sample units).
#include "audio/devices/host.hpp"

#include <chrono>
#include <expected>
#include <string>

namespace velmora::audio {

std::expected<float, std::string> probe_input_device(AudioHost& host, const DevicePtr& device,
                                                     std::chrono::milliseconds duration);
std::expected<float, std::string> probe_input_device(const DevicePtr& device, std::chrono::milliseconds duration);

}  // namespace velmora::audio
