/*
 * Records one input into memory and measures levels. A device callback mixes each buffer down and
 * appends it to storage shared with the returned TestRecording, whose size() and take() use the
 * same lock and so may be called while the capture runs.
 */
#include "soundcheck/audio_tests/capture.hpp"

#include "audio/processing/convert.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace velmora::audio_tests {

std::size_t TestRecording::size() {
  std::lock_guard lock(buffer->mu);
  return buffer->samples.size();
}

std::vector<std::int16_t> TestRecording::take() {
  std::vector<std::int16_t> out;
  std::lock_guard lock(buffer->mu);
  // The swap hands over the samples without copying them and leaves the shared buffer empty, so a
  // running capture goes on collecting from zero.
  out.swap(buffer->samples);
  return out;
}

void downmix_buffer(const audio::InputBuffer& buf, unsigned channels, std::vector<std::int16_t>& out) {
  out.clear();
  // A channel count of 0 is treated as 1, which keeps the divisions below defined.
  const unsigned ch = std::max(channels, 1u);
  if (auto* f = std::get_if<std::span<const float>>(&buf)) {
    // Integer division drops a trailing partial frame: 7 samples in stereo give 7 / 2 * 2 = 6,
    // three whole frames.
    audio::downmix_f32_to_i16(f->first(f->size() / ch * ch), ch, out);
  } else {
    auto s = std::get<std::span<const std::int16_t>>(buf);
    audio::downmix_i16(s.first(s.size() / ch * ch), ch, out);
  }
}

std::expected<TestRecording, std::string> start_test_recording(audio::AudioHost& host, const audio::DevicePtr& device,
                                                               const audio::StreamConfig& config, std::size_t reserve) {
  if (config.format != audio::SampleFormat::F32 && config.format != audio::SampleFormat::I16)
    return std::unexpected(fmt::format("formato não suportado: {}", audio::sample_format_name(config.format)));
  TestRecording rec;
  rec.buffer = std::make_shared<CaptureBuffer>();
  rec.buffer->samples.reserve(reserve);
  rec.rate = config.sample_rate;
  const unsigned channels = config.channels;
  // The callback co-owns the buffer, so it stays valid for as long as either side needs it. mono
  // lives between calls to reuse its memory, and the mixing is done before locking to keep the
  // lock short.
  audio::InputCallback data = [buffer = rec.buffer, channels,
                               mono = std::vector<std::int16_t>()](audio::InputBuffer buf) mutable {
    downmix_buffer(buf, channels, mono);
    std::lock_guard lock(buffer->mu);
    buffer->samples.insert(buffer->samples.end(), mono.begin(), mono.end());
  };
  auto stream = host.build_input_stream(device, config, std::move(data),
                                        [](const audio::StreamError& e) { spdlog::warn("[mictest] {}", e.text); });
  if (!stream) return std::unexpected(fmt::format("não foi possível abrir o microfone: {}", stream.error()));
  if (auto r = (*stream)->play(); !r)
    return std::unexpected(fmt::format("não foi possível iniciar o microfone: {}", r.error()));
  rec.stream = std::move(*stream);
  return rec;
}

float recording_level_db(std::span<const std::int16_t> samples) {
  if (samples.empty()) return -180.0f;
  double sum = 0.0;
  for (auto v : samples) sum += static_cast<double>(v) * static_cast<double>(v);
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  const float x = static_cast<float>(rms * (1.0 / 32768.0));
  // The floor keeps log10 away from zero: all-zero samples give -180 dB, and a constant 3277 gives
  // x of about 0.1, so -20 dB.
  return 20.0f * std::log10(std::max(x, 1e-9f));
}

}  // namespace velmora::audio_tests
