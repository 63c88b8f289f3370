/*
 * Declares the state an output callback works on and the handle its opener returns. The callback
 * side owns an OutputContext, while the caller keeps an OutputStream and sees trouble on the
 * device through the shared counters in it.
 */
#pragma once
// Output streams of the audio device layer fed by a Player.
#include "audio/devices/host.hpp"
#include "audio/devices/stream_errors.hpp"
#include "audio/stream/playback.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace velmora::audio {

struct OutputContext {
  Player player;
  unsigned channels;
  // Reused from one callback to the next, so its storage grows only when a larger buffer is asked
  // for.
  std::vector<StereoFrame> scratch;
};

void fill_output_i16(OutputContext& ctx, std::span<int16_t> buffer);
void fill_output_f32(OutputContext& ctx, std::span<float> buffer);

struct OutputStream {
  std::string format;  // "I16" or "F32"
  StreamPtr stream;
  // Shared with the stream's error callback; null until open_output_stream fills it in.
  std::shared_ptr<std::atomic<bool>> lost;
  XrunCounter xruns = std::make_shared<std::atomic<uint64_t>>(0);
  XrunLog xrun_log;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

std::expected<OutputStream, std::string> open_output_stream(AudioHost& host, const DevicePtr& device,
                                                            const std::string& label, std::vector<Source> sources,
                                                            EchoTapPtr echo);
std::expected<OutputStream, std::string> open_output_stream(const DevicePtr& device, const std::string& label,
                                                            std::vector<Source> sources, EchoTapPtr echo);

}  // namespace velmora::audio
