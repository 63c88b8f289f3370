#pragma once
// The microphone test: a noise take and a speech take recorded from a chosen
// microphone, their level and quality reading, the kept speech take played
// back, and the echo test (does what the output plays reach the microphone?).
#include "audio/devices/host.hpp"
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::audio_tests {

struct MicTestTake {
  std::vector<std::int16_t> noise;   // last noise take, at the device's rate
  std::vector<std::int16_t> speech;  // last speech take, 16 kHz
  std::string device;                // the device's own name
  std::uint32_t rate = 0;
  bool raw = false;
};

struct MicTestSlot {
  std::mutex mu;
  std::optional<MicTestTake> take;
};
MicTestSlot& mic_test_slot();

// Drops the kept takes; an empty slot stays empty.
void mic_test_clear();

// Records 1 to 10 s from the device (blank: the system's microphone) while a
// running translation is paused; {device, levelDb, reading, noSpeech}.
std::expected<ojson, std::string> mic_test_record(AppHandle& app, audio::AudioHost& host, std::string_view device,
                                                  std::string_view phase, double seconds);
// Plays the kept speech take on the output (blank: the default output).
std::expected<float, std::string> mic_test_play(AppHandle& app, audio::AudioHost& host, std::string_view output);

// ---- echo test ------------------------------------------------------------------

// The 1.2 s exponential sweep from 300 Hz to 3000 Hz (19200 samples, 16 kHz).
std::vector<std::int16_t> echo_sweep();

struct EchoMeasure {
  float baseline_db = -180.0f;
  float peak_db = -180.0f;
  float rise_db = 0.0f;
  std::string verdict;  // "strong", "some", "none"
};
// Compares the loudest 0.3 s of what was recorded from sample `pre` on with
// the level of the pre-roll (without its first 0.1 s).
EchoMeasure measure_echo(std::span<const std::int16_t> samples, std::uint32_t rate, std::size_t pre);
const char* echo_verdict(float rise_db);

// Records `input` while the sweep plays on `output` (blanks: the defaults);
// {output, riseDb, verdict}.
std::expected<ojson, std::string> mic_test_echo(AppHandle& app, audio::AudioHost& host, std::string_view input,
                                                std::string_view output);

}  // namespace velmora::audio_tests
