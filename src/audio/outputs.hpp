#pragma once
// Output streams of the audio device layer fed by a Player, the error callback
// of every stream of the pipeline, and the lookup of a device by name.
#include "audio/alsa.hpp"
#include "audio/names.hpp"
#include "audio/playback.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace velmora::audio {

struct StreamErrorContext {
  std::string label;                          // "cable", "phones", "mictest", "probe", "mic", "call"
  std::shared_ptr<std::atomic<bool>> lost;    // absent for the probe
};

// Marks the stream lost when the device went away or the stream must be
// rebuilt; logs underruns as warnings, everything else as errors.
void on_stream_error(const StreamErrorContext& ctx, const StreamError& err);

struct OutputContext {
  Player player;
  unsigned channels;
  std::vector<StereoFrame> scratch;
};

void fill_output_i16(OutputContext& ctx, std::span<int16_t> buffer);
void fill_output_f32(OutputContext& ctx, std::span<float> buffer);

struct OutputStream {
  std::string format;  // "I16" or "F32"
  StreamPtr stream;
  std::shared_ptr<std::atomic<bool>> lost;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

std::expected<OutputStream, std::string> open_output_stream(AudioHost& host, const DevicePtr& device,
                                                            const std::string& label, std::vector<Source> sources,
                                                            EchoTapPtr echo);
std::expected<OutputStream, std::string> open_output_stream(const DevicePtr& device, const std::string& label,
                                                            std::vector<Source> sources, EchoTapPtr echo);

std::expected<DevicePtr, std::string> find_device(AudioHost& host, std::string_view name, bool is_input);
std::expected<DevicePtr, std::string> find_device(std::string_view name, bool is_input);

}  // namespace velmora::audio
