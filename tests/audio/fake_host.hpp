/*
 * Implements the audio host interface without a sound system, so that device choice and stream
 * handling can be tested alone. A test fills the host's public fields and hands it to the code
 * under test, which lists devices and builds streams from them. Each successful build moves the
 * caller's callbacks into a new stream and leaves a plain pointer to it in the host. Through that
 * pointer the test then plays the device's part: it asks for output, reports errors or reads the
 * configuration.
 */
#pragma once
// An audio device layer in memory: devices with fixed names and
// configurations, and streams whose callbacks the test drives by hand.
#include "audio/devices/host.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::test {

using namespace velmora::audio;

class FakeDevice : public AudioDevice {
 public:
  // One configuration serves both directions. Passing an unexpected value instead makes both
  // config queries fail with that text.
  FakeDevice(std::string id, std::optional<std::string> desc,
             std::expected<StreamConfig, std::string> cfg = StreamConfig{2, 48000, SampleFormat::F32})
      : id_(std::move(id)), desc_(std::move(desc)), in_(cfg), out_(cfg) {}
  std::string id() const override { return id_; }
  std::optional<std::string> description() const override { return desc_; }
  std::expected<StreamConfig, std::string> default_input_config() const override { return in_; }
  std::expected<StreamConfig, std::string> default_output_config() const override { return out_; }
  bool hardware() const override { return hardware_; }
  bool own() const override { return own_; }
  bool placeholder() const override { return placeholder_; }
  // What the sound server says of the device.
  FakeDevice& as_hardware() {
    hardware_ = true;
    return *this;
  }
  FakeDevice& as_own() {
    own_ = true;
    return *this;
  }
  FakeDevice& as_placeholder() {
    placeholder_ = true;
    return *this;
  }

 private:
  bool hardware_ = false;
  bool own_ = false;
  bool placeholder_ = false;
  std::string id_;
  std::optional<std::string> desc_;
  std::expected<StreamConfig, std::string> in_, out_;
};

// The name becomes both id and description, so a test can recognise the device by either.
inline DevicePtr dev(std::string name, StreamConfig cfg = {2, 48000, SampleFormat::F32}) {
  return std::make_shared<FakeDevice>(name, name, cfg);
}

class FakeStream : public AudioStream {
 public:
  OutputCallback out;
  InputCallback in;
  ErrorCallback err;
  StreamConfig cfg;
  // Buffers an input stream delivers when it starts playing.
  std::vector<std::vector<int16_t>> i16_buffers;
  std::vector<std::vector<float>> f32_buffers;
  // Holds success until a test sets an error; play() then returns that error, leaves playing false
  // and delivers no buffers.
  std::expected<void, std::string> play_result{};
  bool playing = false;
  std::function<void()> on_close;  // called when the stream is dropped
  ~FakeStream() override {
    if (on_close) on_close();
  }
  std::expected<void, std::string> play() override {
    if (!play_result) return play_result;
    playing = true;
    // The input callback runs inside play(), on the caller's thread, so the buffers have all been
    // delivered when play() returns.
    if (in) {
      for (auto& b : i16_buffers) in(std::span<const int16_t>(b));
      for (auto& b : f32_buffers) in(std::span<const float>(b));
    }
    return {};
  }
};

class FakeHost : public AudioHost {
 public:
  DevicePtr default_in, default_out;
  std::expected<std::vector<DevicePtr>, std::string> inputs = std::vector<DevicePtr>{};
  std::expected<std::vector<DevicePtr>, std::string> outputs = std::vector<DevicePtr>{};
  // While set, it fails the building of both input and output streams with this text.
  std::optional<std::string> build_error;
  // Runs inside build_input_stream before it answers (a device that hangs in its open).
  std::function<void()> on_build_input;
  // Input buffers handed to the next input stream.
  std::vector<std::vector<int16_t>> next_i16;
  std::vector<std::vector<float>> next_f32;
  // It dangles once that stream is destroyed. A failed build leaves it at the previous stream.
  FakeStream* last = nullptr;  // owned by whoever holds the stream
  // Shared with the closing hook of each input stream, so a stream that outlives the host can
  // still count its end.
  std::shared_ptr<std::atomic<int>> closed_inputs = std::make_shared<std::atomic<int>>(0);

  std::string name() const override { return "Alsa"; }
  DevicePtr default_input_device() override { return default_in; }
  DevicePtr default_output_device() override { return default_out; }
  std::expected<std::vector<DevicePtr>, std::string> input_devices() override { return inputs; }
  std::expected<std::vector<DevicePtr>, std::string> output_devices() override { return outputs; }
  std::expected<StreamPtr, std::string> build_output_stream(const DevicePtr&, const StreamConfig& c, OutputCallback d,
                                                            ErrorCallback e) override {
    if (build_error) return std::unexpected(*build_error);
    auto s = std::make_unique<FakeStream>();
    s->out = std::move(d);
    s->err = std::move(e);
    s->cfg = c;
    last = s.get();
    return StreamPtr(std::move(s));
  }
  std::expected<StreamPtr, std::string> build_input_stream(const DevicePtr&, const StreamConfig& c, InputCallback d,
                                                           ErrorCallback e) override {
    // The hook comes before the error check, so an error it sets already applies to this build.
    if (on_build_input) on_build_input();
    if (build_error) return std::unexpected(*build_error);
    auto s = std::make_unique<FakeStream>();
    s->in = std::move(d);
    s->on_close = [closed = closed_inputs] { ++*closed; };
    s->err = std::move(e);
    s->cfg = c;
    // Copied, not moved: later input streams get the same buffers until the test changes them.
    s->i16_buffers = next_i16;
    s->f32_buffers = next_f32;
    last = s.get();
    return StreamPtr(std::move(s));
  }
};

}  // namespace velmora::test
