/*
 * Opens output streams fed by a Player, keeps account of their errors and looks devices up by
 * name. open_output_stream takes the device's default configuration and shares an OutputContext
 * with the data callback, which fills each buffer through fill_output_i16 or fill_output_f32. The
 * error callback shares a lost flag and an xrun counter with the returned OutputStream; a watcher
 * turns such counts into log lines. MessageCounter counts a text in bytes read from a descriptor.
 */
#include "audio/devices/outputs.hpp"

#include "audio/devices/devices.hpp"
#include "base/log/log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::audio {

namespace {

// Stream records carry the target of the streams module.
spdlog::logger& streams_log() {
  static const std::shared_ptr<spdlog::logger> lg = module_logger("audio::streams");
  return *lg;
}

}  // namespace

void on_stream_error(const StreamErrorContext& ctx, const StreamError& err) {
  if (err.kind == StreamErrorKind::Xrun) {
    // Relaxed order is enough, as no other data is published through the counter.
    if (ctx.xruns) ctx.xruns->fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if ((err.kind == StreamErrorKind::DeviceNotAvailable || err.kind == StreamErrorKind::StreamInvalidated) && ctx.lost)
    ctx.lost->store(true);
  streams_log().error("[audio:{}] stream error: {}", ctx.label, err.text);
}

// The counter is not reset: with `reported` at 3 and a count of 5 it logs x2 and moves `reported`
// to 5.
void report_xruns(const XrunCounter& xruns, uint64_t& reported, std::string_view label, std::string_view what) {
  if (!xruns) return;
  const uint64_t now = xruns->load(std::memory_order_relaxed);
  if (now == reported) return;
  streams_log().warn("[audio:{}] {} x{}", label, what, now - reported);
  reported = now;
}

// Takes a running total, warns at the first xrun of a burst and sums the burst up after a quiet
// spell. Totals of 1, 4, 4 give 1, 3 and 0 fresh: a warning, silence, then "x4" once kBurstQuiet
// has passed since the last fresh one.
uint64_t report_xrun_burst(uint64_t counted, XrunLog& log, std::atomic<uint64_t>* stats, std::string_view label,
                           std::string_view what, std::chrono::steady_clock::time_point now) {
  // A total below the reported one counts as nothing fresh, where the unsigned subtraction would
  // wrap; it then becomes the new base.
  const uint64_t fresh = counted > log.reported ? counted - log.reported : 0;
  log.reported = counted;
  if (fresh > 0) {
    if (stats) stats->fetch_add(fresh, std::memory_order_relaxed);
    if (log.burst == 0) {
      streams_log().warn("[audio:{}] {}", label, what);
      log.first = now;
    }
    log.burst += fresh;
    log.last = now;
    return fresh;
  }
  if (log.burst > 0 && now - log.last >= kBurstQuiet) {
    // A burst of one was already told in full by its first warning.
    if (log.burst > 1) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(log.last - log.first).count();
      streams_log().warn("[audio:{}] {} x{} em {:.1f} s", label, what, log.burst, static_cast<double>(ms) / 1000.0);
    }
    log.burst = 0;
  }
  return 0;
}

// Finds messages split across reads by keeping the tail of earlier bytes. With the needle "abc",
// feeding "xab" returns 0 and keeps "ab"; feeding "c" then completes the match and returns 1.
// Bytes of a counted match are dropped, so none counts twice.
uint64_t MessageCounter::feed(std::string_view bytes) {
  // An empty needle would match at the same place forever, and its size minus one would wrap.
  if (needle_.empty()) return 0;
  tail_.append(bytes);
  uint64_t n = 0;
  size_t at = 0;
  for (size_t hit; (hit = tail_.find(needle_, at)) != std::string::npos; at = hit + needle_.size()) ++n;
  // Keep only what may be the start of a message cut by this read.
  const size_t keep = std::min(tail_.size() - at, needle_.size() - 1);
  tail_.erase(0, tail_.size() - keep);
  return n;
}

// Reads until nothing is left for now. The descriptor must be non-blocking, or the last read would
// wait for more data instead of returning.
uint64_t MessageCounter::drain(int fd) {
  if (fd < 0) return 0;
  char buf[4096];
  uint64_t n = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      n += feed(std::string_view(buf, static_cast<size_t>(r)));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return n;  // nothing more now (EAGAIN), or the child is gone
  }
}

namespace {

// Summed in 32 bits, since two samples of 32767 make 65534, which does not fit in int16_t.
inline int16_t mono_of(const StereoFrame& f) {
  return static_cast<int16_t>((static_cast<int32_t>(f.left) + static_cast<int32_t>(f.right)) / 2);
}

// Writes whole frames only: 20 samples at 6 channels make 3 frames, with left and right in the
// first two channels, silence in the other four, and the last 2 samples zeroed.
template <typename T, typename Conv>
void fill(OutputContext& ctx, std::span<T> buffer, Conv conv) {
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
  // Scales to the range from -1.0 to just under 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
  fill(ctx, buffer, [](int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
}

std::expected<OutputStream, std::string> open_output_stream(AudioHost& host, const DevicePtr& device,
                                                            const std::string& label, std::vector<Source> sources,
                                                            EchoTapPtr echo) {
  if (!device) return std::unexpected(std::string("sem configuração de saída padrão: no device"));
  auto cfg = device->default_output_config();
  if (!cfg) return std::unexpected(fmt::format("sem configuração de saída padrão: {}", cfg.error()));
  auto lost = std::make_shared<std::atomic<bool>>(false);
  // Copied before `echo` is moved into the player, because the error callback needs the tap too.
  EchoTapPtr tap = echo;
  auto ctx = std::make_shared<OutputContext>(
      OutputContext{new_player(std::move(sources), std::move(echo), cfg->sample_rate), cfg->channels, {}});
  // Room made here spares the device thread an allocation while the scratch grows up to 8192
  // frames.
  ctx->scratch.reserve(8192);
  if (cfg->format != SampleFormat::I16 && cfg->format != SampleFormat::F32)
    return std::unexpected(
        fmt::format("formato de amostra não suportado na saída: {}", sample_format_name(cfg->format)));
  OutputCallback data = [ctx](OutputBuffer buf) {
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
  if (auto r = (*stream)->play(); !r)
    return std::unexpected(fmt::format("não foi possível iniciar a saída: {}", r.error()));
  OutputStream out;
  out.format = std::string(sample_format_name(cfg->format));
  out.stream = std::move(*stream);
  out.lost = lost;
  // Replaces the counter OutputStream made by default with the one the error callback increments.
  out.xruns = xruns;
  out.sample_rate = cfg->sample_rate;
  out.channels = cfg->channels;
  return out;
}

std::expected<OutputStream, std::string> open_output_stream(const DevicePtr& device, const std::string& label,
                                                            std::vector<Source> sources, EchoTapPtr echo) {
  return open_output_stream(*audio_host(), device, label, std::move(sources), std::move(echo));
}

std::expected<DevicePtr, std::string> find_device(AudioHost& host, std::string_view name, bool is_input) {
  const std::string trimmed_name = trimmed(name);
  const char* dir = direction_word(is_input);
  if (trimmed_name.empty()) {
    DevicePtr d = is_input ? host.default_input_device() : host.default_output_device();
    if (!d) return std::unexpected(fmt::format("nenhum dispositivo de {} padrão no sistema", dir));
    return d;
  }
  auto devs = is_input ? host.input_devices() : host.output_devices();
  if (!devs) return std::unexpected(fmt::format("não foi possível listar dispositivos de {}: {}", dir, devs.error()));
  const std::string wanted = lower_unicode(repair_double_utf8(trimmed_name));
  // An empty text is found in every name, so the substring passes would pick the first device.
  if (!wanted.empty()) {
    std::vector<std::pair<std::string, std::string>> names;  // lower, normalized
    names.reserve(devs->size());
    for (auto& d : *devs) {
      const std::string n = device_name(*d);
      names.emplace_back(lower_unicode(n), normalize_device_name(n));
    }
    const std::string normal = normalize_device_name(wanted);
    auto scan = [&](auto pred) -> DevicePtr {
      for (size_t i = 0; i < names.size(); ++i)
        if (pred(names[i])) return (*devs)[i];
      return nullptr;
    };
    // Each pass covers the whole list before a looser one starts. For "usb mic" among the lowered
    // names "usb mic 2" and "usb mic", the second wins, though the first also contains the text.
    DevicePtr hit = scan([&](const auto& n) { return n.first == wanted; });
    if (!hit) hit = scan([&](const auto& n) { return n.second == normal; });
    if (!hit) hit = scan([&](const auto& n) { return n.first.find(wanted) != std::string::npos; });
    if (!hit) hit = scan([&](const auto& n) { return n.second.find(normal) != std::string::npos; });
    if (hit) return hit;
  }
  return std::unexpected(fmt::format("nenhum dispositivo de {} parecido com \"{}\"", dir, name));
}

std::expected<DevicePtr, std::string> find_device(std::string_view name, bool is_input) {
  return find_device(*audio_host(), name, is_input);
}

}  // namespace velmora::audio
