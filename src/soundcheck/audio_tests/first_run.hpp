#pragma once
// The first-run test: a translation engine with a fixed test configuration
// that the sign-in window's setup starts, watches, stops (or that stops by
// itself), whose translated voice can be replayed, and the check that the
// virtual microphone carries that voice.
#include "audio/devices/host.hpp"
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace velmora::audio_tests {

// Outside the onboarding phase "not_in_setup"; else stops whatever runs and
// starts the test engine (the engine's start errors pass through unchanged).
std::expected<void, std::string> first_test_start(AppHandle& app);
// The test is live: the automatic stop comes 30 s from now instead.
void first_test_listening(AppHandle& app);
// {active, playing, voiceS}.
ojson first_test_status(AppHandle& app);
// Stops the test engine (an engine started otherwise keeps running).
void first_test_stop(AppHandle& app);
// Plays the last test's translated voice on the default output.
std::expected<float, std::string> first_test_replay(AppHandle& app, audio::AudioHost& host);
// Whether the virtual microphone carries sound right now ("no_virtual_mic"
// when the system has none).
std::expected<bool, std::string> first_test_vmic(audio::AudioHost& host);

// The highest RMS (16-bit units) of 20 ms blocks recorded from a sound-server
// source for `duration`.
std::expected<float, std::string> probe_sound_server_source(const std::string& source,
                                                            std::chrono::milliseconds duration);

// Every action that schedules or cancels the automatic stop moves it on.
std::atomic<std::uint64_t>& first_test_generation();
// Stop threads "vt-first-test" still running.
int first_test_stop_threads();
// Multiplies the automatic stop's waits (55 s, 30 s, 10 s, 200 ms); tests use
// a small factor instead of waiting in real time.
void set_first_test_time_scale(double scale);

}  // namespace velmora::audio_tests
