#pragma once
// Output streams of the audio device layer fed by a Player, the error callback
// of every stream of the pipeline, and the lookup of a device by name.
#include "audio/devices/alsa.hpp"
#include "base/common/device_names.hpp"
#include "audio/stream/playback.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace velmora::audio {

// Underruns and overruns of one stream. The stream's error callback runs on
// the device thread, which must not log: it only counts, and whoever watches
// the stream reports the count (`report_xruns`).
using XrunCounter = std::shared_ptr<std::atomic<uint64_t>>;

struct StreamErrorContext {
  std::string label;                        // "cable", "phones", "mictest", "probe", "mic", "call"
  std::shared_ptr<std::atomic<bool>> lost;  // absent for the probe
  XrunCounter xruns;                        // absent: not counted
};

// Counts an underrun or overrun (by its kind); marks the stream lost when the
// device went away or the stream must be rebuilt, and logs those as errors.
void on_stream_error(const StreamErrorContext& ctx, const StreamError& err);

// Logs the xruns counted since `reported` as one warning (none: nothing) and
// moves `reported` on. `what` is "buffer underrun" or "buffer overrun".
void report_xruns(const XrunCounter& xruns, uint64_t& reported, std::string_view label, std::string_view what);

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
  XrunCounter xruns = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t xruns_reported = 0;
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
