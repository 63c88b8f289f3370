#pragma once
// The audio device layer on the sound server's own client library: inputs are
// the server's sources (not the monitors of its sinks), outputs its sinks, each
// named by the server's description; streams run on the client's one thread
// with buffer sizes chosen here.
//
// Buffers, as the server is asked for them:
// - capture (microphone, call input, probe): mono 16-bit at 48 kHz, handed
//   over 20 ms at a time: one block per period, as the processing expects;
// - playback (headphones, test sounds, a cable): 16-bit stereo at the sink's
//   rate, 80 ms queued and topped up 20 ms at a time, which leaves a late
//   client thread 60 ms before the server runs dry.
#include "audio/devices/host.hpp"
#include "audio/pulse/client.hpp"

#include <chrono>
#include <memory>

namespace velmora::audio {

inline constexpr std::chrono::milliseconds kCaptureFragment{20};
inline constexpr std::chrono::milliseconds kPlaybackBuffer{80};
inline constexpr std::chrono::milliseconds kPlaybackRequest{20};
inline constexpr uint32_t kCaptureRate = 48000;

// The internal sink that only the translated voice plays into; no user picks it.
inline constexpr const char* kHiddenSink = "velmora_voice";

std::shared_ptr<AudioHost> make_pulse_host(std::shared_ptr<pulse::Client> client);

// The layer's device for a sink or source the server reported.
DevicePtr pulse_device(const pulse::Device& d, bool input);

// The source that records what the default sink plays (its monitor), by the
// name the server gives it. The tools' "@DEFAULT_MONITOR@" means that on
// PulseAudio, but PipeWire's server connects it to the default source, the
// microphone. Our own voice sink is never it: the call would hear our voice.
std::expected<std::string, std::string> default_monitor_source(pulse::Client& client);

// Everything the sound server has answered this process so far, through its
// client library and its tools (pactl): it moves while a slow server works.
uint64_t sound_server_answers();

}  // namespace velmora::audio
