#pragma once
// The audio device layer: a small host interface, implemented on the sound
// server's own client library (pulse_host.hpp). Everything above it (device
// lookup, outputs, probe, capture) talks to `AudioHost`, so that logic is
// tested with a fake host too.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::audio {

enum class SampleFormat {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};

// Short name of a format: "I16", "U8", "F32" ...
std::string_view sample_format_name(SampleFormat f);

struct StreamConfig {
  uint16_t channels = 2;
  uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  // The stream's label ("mic", "phones", "probe" ...): the sound server shows
  // the stream as "Velmora {label}".
  std::string label;
};

enum class StreamErrorKind {
  DeviceNotAvailable,  // the device has gone
  StreamInvalidated,   // the stream must be rebuilt
  Xrun,                // a buffer underrun or overrun
  Other,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string text;
};

// Interleaved buffers handed to the data callbacks, in the stream's format.
using OutputBuffer = std::variant<std::span<int16_t>, std::span<float>>;
using InputBuffer = std::variant<std::span<const int16_t>, std::span<const float>>;
using OutputCallback = std::function<void(OutputBuffer)>;
using InputCallback = std::function<void(InputBuffer)>;
using ErrorCallback = std::function<void(const StreamError&)>;

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // The layer's identifier of the device ("default", "pulse", "hw:0,0" ...).
  virtual std::string id() const = 0;
  // The description the layer gives the device, when it has one (may hold
  // several lines).
  virtual std::optional<std::string> description() const = 0;
  virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config() const = 0;
  // The layer knows the device is a sound card (false when it cannot tell).
  virtual bool hardware() const { return false; }
  // One of the application's own devices on the sound server, or the monitor
  // of one: never a microphone or headphones of the user's.
  virtual bool own() const { return false; }
  // A stand-in the sound server puts up while it has no real output (the
  // session manager's or PulseAudio's "Dummy Output", auto_null, gone as soon
  // as a real one comes): never the user's headphones.
  virtual bool placeholder() const { return false; }
};

using DevicePtr = std::shared_ptr<AudioDevice>;

// A built stream. play() starts it; destroying it stops it, and once the
// destructor has returned no callback of the stream runs any more.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual std::expected<void, std::string> play() = 0;
  // How often the stream's thread has woken up to move audio: about once per
  // period when it waits as it should (0 when the layer does not count).
  virtual uint64_t wakeups() const { return 0; }
};

using StreamPtr = std::unique_ptr<AudioStream>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::string name() const = 0;
  // The layer lists the sound server's own devices (the virtual microphone
  // among them) by their server names.
  virtual bool lists_server_devices() const { return false; }
  // Brings what the layer knows of the devices up to date with changes just
  // made elsewhere (a layer that lists afresh each time has nothing to do).
  virtual void sync() {}
  // Whether the sound server lists a sink or a source of this server name
  // (ours among them); nothing when the layer cannot tell: it does not list
  // the server's own devices, or no server answers.
  virtual std::optional<bool> server_lists(std::string_view /*name*/) { return std::nullopt; }
  // Whether the sound server runs a module of this name loaded with the
  // argument key=value (ours: the speaker's loopback); nothing as above.
  virtual std::optional<bool> server_runs_module(std::string_view /*module*/, std::string_view /*key*/,
                                                 std::string_view /*value*/) {
    return std::nullopt;
  }
  virtual DevicePtr default_input_device() = 0;
  virtual DevicePtr default_output_device() = 0;
  // Devices that support the direction, in the host's order.
  virtual std::expected<std::vector<DevicePtr>, std::string> input_devices() = 0;
  virtual std::expected<std::vector<DevicePtr>, std::string> output_devices() = 0;
  // The config's format decides the buffer type of the callback; the layer
  // chooses the buffer size.
  virtual std::expected<StreamPtr, std::string> build_output_stream(const DevicePtr& device, const StreamConfig& config,
                                                                    OutputCallback data, ErrorCallback error) = 0;
  virtual std::expected<StreamPtr, std::string> build_input_stream(const DevicePtr& device, const StreamConfig& config,
                                                                   InputCallback data, ErrorCallback error) = 0;
};

// The process-wide host: the sound server's (through the process-wide client)
// unless a test installed another one (default_host.cpp: this interface is
// what the sound server's layer builds on, so it names no layer itself).
std::shared_ptr<AudioHost> audio_host();
// Replaces the process-wide host (tests); nullptr goes back to the sound server's.
void set_audio_host(std::shared_ptr<AudioHost> host);

}  // namespace velmora::audio
