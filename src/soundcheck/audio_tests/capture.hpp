#pragma once
// A recording of one input for a test: the device's default configuration,
// every buffer mixed down to 16-bit mono and kept under a lock.
#include "audio/devices/host.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace velmora::audio_tests {

struct CaptureBuffer {
  std::mutex mu;
  std::vector<std::int16_t> samples;
};

struct TestRecording {
  audio::StreamPtr stream;  // dropping it ends the capture
  std::shared_ptr<CaptureBuffer> buffer;
  std::uint32_t rate = 0;

  std::size_t size();
  std::vector<std::int16_t> take();
};

// Opens and starts the input. `reserve` samples are set aside up front.
// Errors: "formato não suportado: {}", "não foi possível abrir o microfone: {}",
// "não foi possível iniciar o microfone: {}".
std::expected<TestRecording, std::string> start_test_recording(audio::AudioHost& host, const audio::DevicePtr& device,
                                                               const audio::StreamConfig& config, std::size_t reserve);

// Mixes one delivered buffer down to mono 16-bit (whole frames only).
void downmix_buffer(const audio::InputBuffer& buf, unsigned channels, std::vector<std::int16_t>& out);

// 20·log10(max(rms / 32768, 1e-9)) with the sum in double precision; -180 for
// no samples.
float recording_level_db(std::span<const std::int16_t> samples);

}  // namespace velmora::audio_tests
