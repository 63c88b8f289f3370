/*
 * Presents a PulseAudio client as the audio layer's host: queries read the state the client
 * returns, and streams are opened through the same client. A listed sink or source is copied into
 * a device object whose id is the server's name for it, and opening a stream puts that id into the
 * stream spec as the target. Captured bytes are regrouped into fixed fragments before the consumer
 * sees them, while playback lets the callback fill the server's buffer in place. Streams are
 * created corked, so audio waits for play().
 */
#include "audio/devices/pulse_host.hpp"

#include "audio/sound_server/sys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace velmora::audio {
namespace {

// The null sink PulseAudio's always-sink module and PipeWire's session manager
// make while no other output exists.
constexpr std::string_view kPlaceholderSink = "auto_null";

class PulseDevice : public AudioDevice {
 public:
  // own_ is worked out from d_.name, not d.name, because d has already been moved from. This
  // relies on d_ being declared before own_, since members are initialised in declaration order.
  PulseDevice(pulse::Device d, bool input)
      : d_(std::move(d)), input_(input), own_(sound_server::is_own_device_name(d_.name)) {}

  std::string id() const override { return d_.name; }
  std::optional<std::string> description() const override {
    // An empty description is reported as none, so a caller can fall back to something else
    // instead of showing a blank label.
    if (d_.description.empty()) return std::nullopt;
    return d_.description;
  }
  // The server converts whatever it is given; capture is asked for what the
  // processing works on, playback for the sink's own rate so that the server
  // need not resample.
  std::expected<StreamConfig, std::string> default_input_config() const override {
    if (!input_) return std::unexpected(fmt::format("{}: não é uma entrada", d_.name));
    return StreamConfig{1, kCaptureRate, SampleFormat::I16, {}};
  }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    if (input_) return std::unexpected(fmt::format("{}: não é uma saída", d_.name));
    // A sink at 44100 Hz gives 44100 here; a reported rate of 0 falls back to 48000. The layout is
    // stereo whatever the sink has.
    return StreamConfig{2, d_.rate ? d_.rate : 48000, SampleFormat::I16, {}};
  }
  bool hardware() const override { return d_.hardware; }
  bool own() const override { return own_; }
  bool placeholder() const override { return !input_ && d_.name == kPlaceholderSink; }

 private:
  pulse::Device d_;
  bool input_;
  bool own_;
};

// Gathers captured bytes into fragments of a fixed size (whole frames) and
// hands each one on as soon as it is complete; its storage is made once.
class Fragment {
 public:
  // `bytes` must be above zero: with an empty buffer the first loop of feed() would never end.
  explicit Fragment(size_t bytes) : buf_(bytes) {}
  // With 1920-byte fragments, an input of 2500 bytes delivers 1920 directly and keeps 580; a next
  // input of 1500 uses 1340 to complete the fragment and keeps 160. The span given to `deliver` is
  // good only during that call, as the storage behind it is reused.
  template <class F>
  void feed(std::span<const std::byte> in, F&& deliver) {
    // Whole fragments straight from the server's buffer when nothing waits.
    while (fill_ == 0 && in.size() >= buf_.size()) {
      deliver(in.first(buf_.size()));
      in = in.subspan(buf_.size());
    }
    // Once a partial fragment waits, the rest of this input goes through the copy, even if it
    // holds further whole fragments, so the bytes stay in order.
    while (!in.empty()) {
      const size_t n = std::min(in.size(), buf_.size() - fill_);
      std::memcpy(buf_.data() + fill_, in.data(), n);
      fill_ += n;
      in = in.subspan(n);
      if (fill_ == buf_.size()) {
        deliver(std::span<const std::byte>(buf_.data(), buf_.size()));
        fill_ = 0;
      }
    }
  }

 private:
  std::vector<std::byte> buf_;
  size_t fill_ = 0;
};

// Owns the client's stream for as long as the layer holds this object. play() returns success in
// every case; a stream that fails reports it through the error callback given when it was built.
class PulseStream : public AudioStream {
 public:
  explicit PulseStream(std::unique_ptr<pulse::Stream> s) : s_(std::move(s)) {}
  std::expected<void, std::string> play() override {
    s_->start();
    return {};
  }
  uint64_t wakeups() const override { return s_->wakeups(); }

 private:
  std::unique_ptr<pulse::Stream> s_;
};

class PulseHost : public AudioHost {
 public:
  explicit PulseHost(std::shared_ptr<pulse::Client> c) : client_(std::move(c)) {}

  // The server that answers, as it names itself ("pulseaudio", "PulseAudio (on
  // PipeWire 0.3.65)"); the protocol's name while none does.
  std::string name() const override {
    auto st = client_->state();
    return st && !st->server_name.empty() ? st->server_name : std::string("PulseAudio");
  }
  bool lists_server_devices() const override { return true; }
  void sync() override { (void)client_->synced_state(); }
  // No value means the server's state could not be had, which differs from false: the server
  // answered and lists the name neither as a sink nor as a source.
  std::optional<bool> server_lists(std::string_view name) override {
    auto st = client_->state();
    if (!st) return std::nullopt;
    return st->sink(name) || st->source(name);
  }
  std::optional<bool> server_runs_module(std::string_view module, std::string_view key,
                                         std::string_view value) override {
    auto st = client_->state();
    if (!st) return std::nullopt;
    // The same module may be loaded several times with different arguments, so the search goes on
    // past an instance whose arguments lack the pair.
    for (const auto& m : st->modules)
      if (m.name == module && sound_server::args_have_pair(m.argument, key, value)) return true;
    return false;
  }

  // A monitor made the default source (the default sink's: the call) records
  // what the other side says; it is never the microphone, so there is no
  // default input then and the choice falls to the real ones.
  DevicePtr default_input_device() override {
    auto st = client_->state();
    if (!st) return nullptr;
    const pulse::Device* d = st->source(st->default_source);
    return d && d->monitor_of.empty() ? pulse_device(*d, true) : nullptr;
  }

  // Unlike output_devices(), this does not filter out kHiddenSink: the server's default is
  // returned as it stands.
  DevicePtr default_output_device() override {
    auto st = client_->state();
    if (!st) return nullptr;
    const pulse::Device* d = st->sink(st->default_sink);
    return d ? pulse_device(*d, false) : nullptr;
  }

  // Monitors record what a sink plays: they are the call's way in, offered as
  // "loopback" of their sinks, never as microphones.
  std::expected<std::vector<DevicePtr>, std::string> input_devices() override {
    auto st = client_->state();
    if (!st) return std::unexpected(st.error());
    std::vector<DevicePtr> out;
    for (const auto& d : st->sources)
      if (d.monitor_of.empty()) out.push_back(pulse_device(d, true));
    return out;
  }

  // The placeholder sink stays in the list and is told apart by placeholder(). An unreachable
  // server gives an error, not an empty list.
  std::expected<std::vector<DevicePtr>, std::string> output_devices() override {
    auto st = client_->state();
    if (!st) return std::unexpected(st.error());
    std::vector<DevicePtr> out;
    for (const auto& d : st->sinks)
      if (d.name != kHiddenSink) out.push_back(pulse_device(d, false));
    return out;
  }

  std::expected<StreamPtr, std::string> build_output_stream(const DevicePtr& device, const StreamConfig& config,
                                                            OutputCallback data, ErrorCallback error) override {
    pulse::StreamSpec spec = spec_for(device, config, true);
    spec.latency = kPlaybackBuffer;
    spec.request = kPlaybackRequest;
    pulse::StreamCallbacks cb;
    // Copied into the callback by value, because `config` is a reference that may not outlive this
    // call. Formats other than F32 take the 16-bit path, but open() refuses everything except F32
    // and I16 before a stream exists.
    const bool f32 = config.format == SampleFormat::F32;
    cb.fill = [data = std::move(data), f32](std::span<std::byte> b) {
      if (f32) data(std::span<float>(reinterpret_cast<float*>(b.data()), b.size() / sizeof(float)));
      else data(std::span<int16_t>(reinterpret_cast<int16_t*>(b.data()), b.size() / sizeof(int16_t)));
    };
    cb.event = events(std::move(error), "buffer underrun");
    return open(device, config, spec, std::move(cb));
  }

  std::expected<StreamPtr, std::string> build_input_stream(const DevicePtr& device, const StreamConfig& config,
                                                           InputCallback data, ErrorCallback error) override {
    pulse::StreamSpec spec = spec_for(device, config, false);
    spec.latency = kCaptureFragment;
    pulse::StreamCallbacks cb;
    // The server hands over audio as its source produces it (a sink's monitor
    // every few milliseconds): gathered here into whole fragments, the
    // consumer wakes once per fragment.
    const bool f32 = config.format == SampleFormat::F32;
    const size_t sample_bytes = f32 ? sizeof(float) : sizeof(int16_t);
    // At 48000 Hz this is 48000 * 20 / 1000 = 960 frames, or 1920 bytes in mono 16-bit. Below 50
    // Hz the division gives 0; the minimum of one frame keeps Fragment from being built empty,
    // since open() refuses such rates only afterwards.
    const size_t frames = std::max<size_t>(
        1, static_cast<size_t>(config.sample_rate) * static_cast<size_t>(kCaptureFragment.count()) / 1000);
    // The partly filled fragment lives inside the callback, so it carries over from one call to
    // the next and is not shared with other streams; this is why the lambda is mutable.
    cb.data = [data = std::move(data), f32,
               pending = Fragment(frames * std::max<size_t>(config.channels, 1) * sample_bytes)](
                  std::span<const std::byte> b) mutable {
      pending.feed(b, [&](std::span<const std::byte> whole) {
        if (f32)
          data(std::span<const float>(reinterpret_cast<const float*>(whole.data()), whole.size() / sizeof(float)));
        else
          data(
              std::span<const int16_t>(reinterpret_cast<const int16_t*>(whole.data()), whole.size() / sizeof(int16_t)));
      });
    };
    cb.event = events(std::move(error), "buffer overrun");
    return open(device, config, spec, std::move(cb));
  }

 private:
  // A null device gives an empty name here, which is never used: open() rejects the null device
  // before it passes the spec on.
  static pulse::StreamSpec spec_for(const DevicePtr& device, const StreamConfig& config, bool playback) {
    pulse::StreamSpec spec;
    spec.playback = playback;
    spec.device = device ? device->id() : std::string();
    spec.format = config.format == SampleFormat::F32 ? pulse::SampleFormat::F32 : pulse::SampleFormat::S16;
    spec.rate = config.sample_rate;
    // Limited before the narrowing cast: 300 channels would otherwise wrap to 44 in eight bits.
    spec.channels = static_cast<uint8_t>(std::min<uint16_t>(config.channels, 32));
    spec.name = config.label.empty() ? std::string("Velmora") : fmt::format("Velmora {}", config.label);
    spec.corked = true;
    return spec;
  }

  // `xrun_text` is kept as a bare pointer and must outlive the stream; both callers pass string
  // literals. Underflow and overflow share the Xrun kind, so only this text tells them apart.
  static std::function<void(pulse::StreamEvent)> events(ErrorCallback error, const char* xrun_text) {
    return [error = std::move(error), xrun_text](pulse::StreamEvent e) {
      if (!error) return;
      switch (e) {
        case pulse::StreamEvent::Underflow:
        case pulse::StreamEvent::Overflow: error(StreamError{StreamErrorKind::Xrun, xrun_text}); break;
        case pulse::StreamEvent::Failed:
          error(StreamError{StreamErrorKind::DeviceNotAvailable, "o dispositivo foi removido"});
          break;
      }
    };
  }

  // Both build methods end here, so their common checks stand in one place. The null check comes
  // first because the client's error message is prefixed with the device's id.
  std::expected<StreamPtr, std::string> open(const DevicePtr& device, const StreamConfig& config,
                                             const pulse::StreamSpec& spec, pulse::StreamCallbacks cb) {
    if (!device) return std::unexpected(std::string("no device"));
    if (config.format != SampleFormat::F32 && config.format != SampleFormat::I16)
      return std::unexpected(fmt::format("formato não suportado: {}", sample_format_name(config.format)));
    if (config.sample_rate < 100)
      return std::unexpected(fmt::format("taxa de amostragem não suportada: {} Hz", config.sample_rate));
    auto s = client_->open(spec, std::move(cb));
    if (!s) return std::unexpected(fmt::format("{}: {}", device->id(), s.error()));
    return StreamPtr(new PulseStream(std::move(*s)));
  }

  std::shared_ptr<pulse::Client> client_;
};

}  // namespace

// Each refusal has its own message, and the hidden sink is ruled out before the lookup, whether or
// not it has a monitor. The name is returned as a copy, since `sink` points into the state held by
// `st`.
std::expected<std::string, std::string> default_monitor_source(pulse::Client& client) {
  auto st = client.state();
  if (!st) return std::unexpected(st.error());
  if (st->default_sink.empty()) return std::unexpected(std::string("o servidor de som não tem saída padrão"));
  if (st->default_sink == kHiddenSink)
    return std::unexpected(fmt::format("a saída padrão é a voz traduzida ({})", kHiddenSink));
  const pulse::Device* sink = st->sink(st->default_sink);
  if (!sink || sink->monitor.empty())
    return std::unexpected(fmt::format("a saída padrão \"{}\" não tem monitor", st->default_sink));
  return sink->monitor;
}

// The device keeps its own copy of `d`, so it outlives the state it was listed from but does not
// follow later changes on the server.
DevicePtr pulse_device(const pulse::Device& d, bool input) { return std::make_shared<PulseDevice>(d, input); }

std::shared_ptr<AudioHost> make_pulse_host(std::shared_ptr<pulse::Client> client) {
  return std::make_shared<PulseHost>(std::move(client));
}

// Useful as a difference between two readings: a changed sum means some answer came in between.
uint64_t sound_server_answers() { return pulse::answers() + sound_server::server_answers(); }

}  // namespace velmora::audio
