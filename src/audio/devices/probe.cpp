#include "audio/devices/probe.hpp"

#include "audio/processing/convert.hpp"
#include "audio/devices/outputs.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace velmora::audio {

std::expected<float, std::string> probe_input_device(AudioHost& host, const DevicePtr& device,
                                                     std::chrono::milliseconds duration) {
  if (!device) return std::unexpected(std::string("sem configuração de captura padrão: no device"));
  auto cfg = device->default_input_config();
  if (!cfg) return std::unexpected(fmt::format("sem configuração de captura padrão: {}", cfg.error()));
  auto level = std::make_shared<std::atomic<float>>(0.0f);
  if (cfg->format != SampleFormat::F32 && cfg->format != SampleFormat::I16)
    return std::unexpected(fmt::format("formato não suportado: {}", sample_format_name(cfg->format)));
  const unsigned channels = cfg->channels;
  InputCallback data = [level, channels, mono = std::vector<int16_t>()](InputBuffer buf) mutable {
    mono.clear();
    if (auto* f = std::get_if<std::span<const float>>(&buf)) downmix_f32_to_i16(*f, std::max(channels, 1u), mono);
    else downmix_i16(std::get<std::span<const int16_t>>(buf), channels, mono);
    float rms = 0.0f;
    if (!mono.empty()) {
      double sum = 0.0;
      for (int16_t s : mono) sum += static_cast<double>(s) * static_cast<double>(s);
      rms = static_cast<float>(std::sqrt(sum / static_cast<double>(mono.size())));
    }
    if (rms > level->load()) level->store(rms);
  };
  auto xruns = std::make_shared<std::atomic<uint64_t>>(0);
  StreamErrorContext ectx{"probe", nullptr, xruns};
  auto stream = host.build_input_stream(device, *cfg, std::move(data),
                                        [ectx](const StreamError& e) { on_stream_error(ectx, e); });
  if (!stream) return std::unexpected(fmt::format("não foi possível abrir: {}", stream.error()));
  if (auto r = (*stream)->play(); !r) return std::unexpected(fmt::format("não foi possível iniciar: {}", r.error()));
  std::this_thread::sleep_for(duration);
  stream->reset();  // stops it: no callback runs after this
  uint64_t reported = 0;
  report_xruns(xruns, reported, "probe", "buffer overrun");
  return level->load();
}

std::expected<float, std::string> probe_input_device(const DevicePtr& device, std::chrono::milliseconds duration) {
  return probe_input_device(*audio_host(), device, duration);
}

}  // namespace velmora::audio
