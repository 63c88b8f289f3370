#pragma once
// What the audio tests share: the pause that keeps a running translation quiet
// while a test records or plays, the device names the views pass to a test,
// playing 16 kHz test audio on an output, the test chime and the preview hold.
#include "audio/devices/host.hpp"
#include "base/common/app_handle.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::audio_tests {

// The engine's pause around a test (engine::pause_audio), only when an engine
// is present: the microphone path sends silence when (pause and silence_mic),
// the call path when pause, the voice bound for the virtual microphone is
// switched off while paused and its queue emptied on pause. True when an
// engine was present.
bool pause_engine_audio(AppHandle& app, bool pause, bool silence_mic);

// Held for the length of a test: pauses on creation, resumes exactly once when
// it goes out of scope, whatever way the test ends.
class TestPause {
 public:
  explicit TestPause(AppHandle& app);
  ~TestPause();
  TestPause(const TestPause&) = delete;
  TestPause& operator=(const TestPause&) = delete;
  bool paused() const { return paused_; }

 private:
  AppHandle& app_;
  bool paused_ = false;
};

// A blank name is the device the system would pick; any other name is looked
// up as given. Errors "saída: {}" and "microfone: {}".
std::expected<audio::DevicePtr, std::string> resolve_test_output(audio::AudioHost& host, std::string_view name);
std::expected<audio::DevicePtr, std::string> resolve_test_input(audio::AudioHost& host, std::string_view name);

// Plays 16 kHz mono samples on the output and returns once they were played
// (at most their length + 2 s, then 250 ms for the device's own buffer); the
// answer is their nominal length in seconds.
std::expected<float, std::string> play_take_on_output(audio::AudioHost& host, std::string_view output,
                                                      std::span<const std::int16_t> samples);

// The three-tone chime (13440 samples at 16 kHz).
std::vector<std::int16_t> test_chime();
// Plays the chime on the default output, without pausing translation.
std::expected<float, std::string> play_test_sound(audio::AudioHost& host);

// Silences both capture paths of a running engine while the views play a voice
// sample. True when an engine was running and was told.
bool set_preview_hold(AppHandle& app, bool on);

}  // namespace velmora::audio_tests
