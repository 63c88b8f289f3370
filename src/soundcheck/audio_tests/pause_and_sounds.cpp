/*
 * Shares the pieces the sound tests are built from: pausing the engine, finding a device, and
 * playing 16 kHz samples to their end. TestPause ties the pause to a scope, and the device lookups
 * and playback return their failures as text for the caller to pass on. Playback blocks the
 * calling thread and does not pause the engine itself, so a caller that needs quiet must hold a
 * pause around it.
 */
#include "soundcheck/audio_tests/pause_and_sounds.hpp"

#include "audio/devices/devices.hpp"
#include "audio/stream/outputs.hpp"
#include "audio/stream/playback.hpp"
#include "engine/engine.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmora::audio_tests {

using namespace std::chrono_literals;

bool pause_engine_audio(AppHandle& app, bool pause, bool silence_mic) {
  return engine::pause_audio(app, pause, silence_mic);
}

TestPause::TestPause(AppHandle& app) : app_(app) {
  // False means no engine was present; the destructor then leaves alone an engine that started
  // during the test.
  paused_ = pause_engine_audio(app_, true, true);
  if (paused_) spdlog::info("[mictest] tradução em pausa durante o teste");
}

TestPause::~TestPause() {
  if (!paused_) return;
  // Whatever runs now is resumed: if the paused engine stopped meanwhile there
  // is nothing to restore, and a newer engine only has its flags cleared.
  pause_engine_audio(app_, false, false);
  spdlog::info("[mictest] tradução de volta");
}

namespace {

std::expected<audio::DevicePtr, std::string> resolve(audio::AudioHost& host, std::string_view name, bool input) {
  const char* prefix = input ? "microfone" : "saída";
  // Both lookups share the prefix, so the view can tell from the text which side failed.
  if (is_blank(name)) {
    auto c = audio::pick_device(host, input);
    if (!c) return std::unexpected(fmt::format("{}: {}", prefix, c.error()));
    return c->device;
  }
  auto d = audio::find_device(host, name, input);
  if (!d) return std::unexpected(fmt::format("{}: {}", prefix, d.error()));
  return *d;
}

}  // namespace

std::expected<audio::DevicePtr, std::string> resolve_test_output(audio::AudioHost& host, std::string_view name) {
  return resolve(host, name, false);
}

std::expected<audio::DevicePtr, std::string> resolve_test_input(audio::AudioHost& host, std::string_view name) {
  return resolve(host, name, true);
}

std::expected<float, std::string> play_take_on_output(audio::AudioHost& host, std::string_view output,
                                                      std::span<const std::int16_t> samples) {
  // Refused before a device is looked up or opened, so an empty take never touches the output.
  if (samples.empty()) return std::unexpected(std::string("nothing_recorded"));
  auto device = resolve_test_output(host, output);
  if (!device) return std::unexpected(device.error());
  auto queue = audio::new_playback_queue();
  // The queue is filled before the stream opens, so the first buffer the device asks for already
  // finds sound.
  audio::append_samples(*queue, samples);
  auto stream = audio::open_output_stream(host, *device, "mictest",
                                          {{queue, audio::new_output_gains(true, 1.0f, 1.0f)}}, nullptr);
  if (!stream) return std::unexpected(stream.error());
  const float duration = static_cast<float>(samples.size()) / 16000.0f;
  // One second of samples may take up to 3 s to leave the queue; a device that stops pulling
  // cannot hold the caller for longer. Reaching the deadline is not reported as an error.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(duration) + 2.0));
  while (audio::queued_samples(*queue) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  // The device still holds its last buffer when the queue runs dry.
  std::this_thread::sleep_for(250ms);
  stream->stream.reset();
  return duration;
}

std::vector<std::int16_t> test_chime() {
  constexpr float kTones[] = {523.25f, 659.25f, 783.99f};
  constexpr int kToneSamples = 4480;  // 0.28 s
  std::vector<std::int16_t> out;
  out.reserve(3 * kToneSamples);
  for (float f : kTones) {
    const float w = f * 6.2831855f;
    for (int k = 0; k < kToneSamples; ++k) {
      // Time restarts with each tone, so each begins at zero phase and zero level and joins the
      // previous one without a jump.
      const float t = static_cast<float>(k) / 16000.0f;
      const float attack = std::min(t / 0.015f, 1.0f);
      // Over the tone's 0.28 s the level falls to e^-3.5, about 3 percent, so little is left to
      // cut off when the next tone begins.
      const float decay = std::exp((t * -3.5f) / 0.28f);
      float v = std::sin(t * w) * decay * attack * 0.22f * 32767.0f;
      v = std::clamp(v, -32768.0f, 32767.0f);
      out.push_back(static_cast<std::int16_t>(v));
    }
  }
  return out;
}

std::expected<float, std::string> play_test_sound(audio::AudioHost& host) {
  auto chime = test_chime();
  return play_take_on_output(host, "", chime);
}

bool set_preview_hold(AppHandle& app, bool on) {
  const bool present = engine::hold_capture(app, on);
  if (present) spdlog::info("[preview] amostra de voz {}: captura em silêncio", on ? "tocando" : "parou");
  return present;
}

}  // namespace velmora::audio_tests
