/*
 * Opens a device's output stream and feeds it from a Player. The stream uses the device's default
 * format, so the Player is built for that sample rate, and the callback converts each 16-bit
 * stereo frame to the device's sample type and channel count. One shared context holds the Player
 * and its scratch frames, and the callback keeps it alive. Errors take a second path: they go to
 * the stream error handler with flags the returned OutputStream also holds, and an xrun is noted
 * on the echo tap too.
 */
#include "audio/stream/outputs.hpp"

#include "audio/devices/devices.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::audio {

namespace {

inline int16_t mono_of(const StereoFrame& f) {
  // The sum is taken in 32 bits because two loud channels exceed 16: 30000 and 20000 add up to
  // 50000 and give 25000.
  return static_cast<int16_t>((static_cast<int32_t>(f.left) + static_cast<int32_t>(f.right)) / 2);
}

template <typename T, typename Conv>
void fill(OutputContext& ctx, std::span<T> buffer, Conv conv) {
  // A reported channel count of 0 is treated as mono, which keeps the division below valid.
  const size_t c = std::max(ctx.channels, 1u);
  const size_t n = buffer.size() / c;
  ctx.player.next_frames(n, ctx.scratch);
  for (size_t i = 0; i < n; ++i) {
    T* frame = buffer.data() + i * c;
    const StereoFrame& f = ctx.scratch[i];
    if (c == 1) {
      frame[0] = conv(mono_of(f));
    } else {
      frame[0] = conv(f.left);
      frame[1] = conv(f.right);
      // On a six-channel device the sound goes to channels 0 and 1, and channels 2 to 5 are
      // written as silence.
      for (size_t k = 2; k < c; ++k) frame[k] = conv(0);
    }
  }
  // A trailing partial frame would otherwise keep old bytes.
  for (size_t i = n * c; i < buffer.size(); ++i) buffer[i] = conv(0);
}

}  // namespace

void fill_output_i16(OutputContext& ctx, std::span<int16_t> buffer) {
  fill(ctx, buffer, [](int16_t v) { return v; });
}

void fill_output_f32(OutputContext& ctx, std::span<float> buffer) {
  // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
  fill(ctx, buffer, [](int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
}

std::expected<OutputStream, std::string> open_output_stream(AudioHost& host, const DevicePtr& device,
                                                            const std::string& label, std::vector<Source> sources,
                                                            EchoTapPtr echo) {
  if (!device) return std::unexpected(std::string("sem configuração de saída padrão: no device"));
  auto cfg = device->default_output_config();
  if (!cfg) return std::unexpected(fmt::format("sem configuração de saída padrão: {}", cfg.error()));
  auto lost = std::make_shared<std::atomic<bool>>(false);
  // A second handle for the error callback, since `echo` itself is moved into the player.
  EchoTapPtr tap = echo;
  auto ctx = std::make_shared<OutputContext>(
      OutputContext{new_player(std::move(sources), std::move(echo), cfg->sample_rate), cfg->channels, {}});
  // Done before the stream starts, so a callback asking for up to 8192 frames does not allocate
  // when the player resizes the scratch.
  ctx->scratch.reserve(8192);
  if (cfg->format != SampleFormat::I16 && cfg->format != SampleFormat::F32)
    return std::unexpected(
        fmt::format("formato de amostra não suportado na saída: {}", sample_format_name(cfg->format)));
  OutputCallback data = [ctx](OutputBuffer buf) {
    // The format check above leaves I16 and F32 only; std::get would throw on another buffer type.
    if (auto* i = std::get_if<std::span<int16_t>>(&buf)) fill_output_i16(*ctx, *i);
    else fill_output_f32(*ctx, std::get<std::span<float>>(buf));
  };
  auto xruns = std::make_shared<std::atomic<uint64_t>>(0);
  StreamErrorContext ectx{label, lost, xruns};
  auto stream = host.build_output_stream(device, *cfg, std::move(data), [ectx, tap](const StreamError& e) {
    on_stream_error(ectx, e);
    if (tap && e.kind == StreamErrorKind::Xrun) tap->note_stall();
  });
  if (!stream) return std::unexpected(fmt::format("não foi possível abrir a saída: {}", stream.error()));
  // On failure the local stream handle is dropped on return and the caller gets only the message.
  if (auto r = (*stream)->play(); !r)
    return std::unexpected(fmt::format("não foi possível iniciar a saída: {}", r.error()));
  OutputStream out;
  out.format = std::string(sample_format_name(cfg->format));
  out.stream = std::move(*stream);
  out.lost = lost;
  out.xruns = xruns;
  out.sample_rate = cfg->sample_rate;
  out.channels = cfg->channels;
  return out;
}

std::expected<OutputStream, std::string> open_output_stream(const DevicePtr& device, const std::string& label,
                                                            std::vector<Source> sources, EchoTapPtr echo) {
  return open_output_stream(*audio_host(), device, label, std::move(sources), std::move(echo));
}

}  // namespace velmora::audio
