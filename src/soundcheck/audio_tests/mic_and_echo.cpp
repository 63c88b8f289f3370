/*
 * Records short microphone takes, rates them, plays the speech take back and measures how much of
 * an output's sound returns through the microphone. Noise and speech takes meet in one
 * process-wide slot: the noise take is stored first so that the following speech take can be rated
 * together with it, and playback reads the speech from there. The echo test leaves the slot alone
 * and compares the recording before and during a sweep. Recording and playing run without the
 * slot's lock, which is held only to store, rate, copy or drop a take.
 */
#include "soundcheck/audio_tests/mic_and_echo.hpp"

#include "audio/processing/convert.hpp"
#include "audio/devices/devices.hpp"
#include "audio/processing/meter.hpp"
#include "audio/stream/outputs.hpp"
#include "audio/stream/playback.hpp"
#include "soundcheck/audio_tests/capture.hpp"
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "base/common/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace velmora::audio_tests {

using namespace std::chrono_literals;

MicTestSlot& mic_test_slot() {
  static MicTestSlot slot;
  return slot;
}

void mic_test_clear() {
  auto& slot = mic_test_slot();
  // Declared outside the locked block so that it outlives the lock; the swap leaves the slot
  // empty.
  std::optional<MicTestTake> dropped;
  {
    std::lock_guard lock(slot.mu);
    dropped.swap(slot.take);
  }
  // The buffers are freed outside the lock.
}

std::expected<ojson, std::string> mic_test_record(AppHandle& app, audio::AudioHost& host, std::string_view device,
                                                  std::string_view phase, double seconds) {
  // Declared first and so destroyed last: translation resumes only after the recording objects are
  // gone, on the error returns too.
  TestPause pause(app);
  auto dev = resolve_test_input(host, device);
  if (!dev) return std::unexpected(dev.error());
  const std::string name = audio::device_name(**dev);
  // NaN is taken as the shortest recording.
  seconds = std::isnan(seconds) ? 1.0 : std::clamp(seconds, 1.0, 10.0);
  auto cfg = (*dev)->default_input_config();
  if (!cfg) return std::unexpected(fmt::format("sem configuração de captura padrão: {}", cfg.error()));
  const std::uint32_t rate = cfg->sample_rate;
  auto rec = start_test_recording(host, *dev, *cfg, static_cast<std::size_t>(seconds * rate) + 4800);
  if (!rec) return std::unexpected(rec.error());
  // The take holds its whole length of sound: a stream whose first buffers
  // come late (a loaded machine) is waited for, up to two seconds more.
  const auto want = static_cast<std::size_t>(seconds * rate);
  // For a 3 s take the sleep covers 3 s and the loop adds at most about 2 s. If the device
  // delivers less by then, the shorter take is rated as it is.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 2.0);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  while (rec->size() < want && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The stream is closed before the samples are taken; what arrived beyond the wanted length is
  // then cut off.
  rec->stream.reset();
  std::vector<std::int16_t> samples = rec->take();
  if (samples.size() > want) samples.resize(want);
  const float level = recording_level_db(samples);

  ojson reading = nullptr;
  bool no_speech = false;
  {
    auto& slot = mic_test_slot();
    std::lock_guard lock(slot.mu);
    // Noise from another device or at another rate cannot be compared with this take, so a
    // mismatch starts an empty one. Speech recorded without earlier noise is rated on its own.
    if (!slot.take || slot.take->device != name || slot.take->rate != rate || slot.take->raw)
      slot.take = MicTestTake{{}, {}, name, rate, false};
    if (phase == "noise") {
      slot.take->noise = std::move(samples);
      // Older speech goes with the old noise, so mic_test_play answers nothing_recorded until
      // speech is recorded again.
      slot.take->speech.clear();
    } else {
      // One meter hears the noise and then the speech, both at the device's rate, so that the
      // reading spans quiet and voice.
      audio::MicMeter meter = audio::new_mic_meter(rate);
      audio::feed_mic_meter(meter, slot.take->noise);
      audio::feed_mic_meter(meter, samples);
      auto q = audio::assess_mic_quality(meter);
      // Kept at 16 kHz because play_take_on_output counts on that rate; the meter above still
      // needs the samples at the device's rate.
      audio::Resampler rs(std::max(rate, 1u), 16000);
      slot.take->speech = rs.process(samples);
      no_speech = !q.has_value();
      reading = audio::to_json(q);
    }
  }
  ojson o;
  o["device"] = name;
  o["levelDb"] = f32_view_o(level);
  o["reading"] = std::move(reading);
  o["noSpeech"] = no_speech;
  return o;
}

std::expected<float, std::string> mic_test_play(AppHandle& app, audio::AudioHost& host, std::string_view output) {
  TestPause pause(app);
  std::vector<std::int16_t> copy;
  {
    auto& slot = mic_test_slot();
    std::lock_guard lock(slot.mu);
    // Copied so that the lock is not held through seconds of playback. With no take the copy stays
    // empty and the playback call turns that into its error.
    if (slot.take) copy = slot.take->speech;
  }
  return play_take_on_output(host, output, copy);
}

// ---- echo test ------------------------------------------------------------------

std::vector<std::int16_t> echo_sweep() {
  constexpr int kSamples = 19200;
  const float k = 1.9188209f;
  std::vector<std::int16_t> out(kSamples);
  for (int n = 0; n < kSamples; ++n) {
    const float t = static_cast<float>(n) / 16000.0f;
    // Integral of the frequency 300·e^(k·t): 1884.9557 is 2π·300 and k is ln(10)/1.2, so the
    // frequency has grown tenfold, to 3000 Hz, at 1.2 s.
    const float phase = (std::exp(k * t) - 1.0f) * 1884.9557f / k;
    // Fades of 50 ms at both ends avoid clicks: at t = 0.025 s the factor is 0.5, and between 0.05
    // s and 1.15 s it is 1.
    const float env = std::max(0.0f, std::min((1.2f - t) / 0.05f, std::min(t / 0.05f, 1.0f)));
    float v = std::sin(phase) * 4633.9536f * env;
    v = std::clamp(v, -32768.0f, 32767.0f);
    out[static_cast<std::size_t>(n)] = static_cast<std::int16_t>(v);
  }
  return out;
}

const char* echo_verdict(float rise_db) {
  if (rise_db >= 15.0f) return "strong";
  if (rise_db >= 6.0f) return "some";
  return "none";
}

EchoMeasure measure_echo(std::span<const std::int16_t> samples, std::uint32_t rate, std::size_t pre) {
  EchoMeasure m;
  const std::size_t len = samples.size();
  const std::size_t pre_noted = pre;
  pre = std::min(pre, len);
  const std::size_t b = rate / 10;
  // At 48 kHz with 28800 samples of pre-roll the baseline covers samples 4800 to 28800. A pre-roll
  // of 0.1 s or less leaves nothing to measure and gives the floor.
  m.baseline_db = pre <= b ? -180.0f : recording_level_db(samples.subspan(b, pre - b));
  const std::size_t tail = len - pre;
  const std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(rate) * 3 / 10);
  const std::size_t hop = window / 3;
  bool fitted = false;
  float peak = -180.0f;
  // Windows overlap by two thirds (at 48 kHz 14400 samples, moved by 4800), so a short echo is not
  // split between two of them.
  for (std::size_t start = 0; start + window <= tail; start += std::max<std::size_t>(hop, 1)) {
    const float l = recording_level_db(samples.subspan(pre + start, window));
    peak = fitted ? std::max(peak, l) : l;
    fitted = true;
  }
  // The part after the pre-roll is shorter than one window: it is measured whole, or gives the
  // floor when it is empty.
  if (!fitted) peak = len > pre_noted ? recording_level_db(samples.subspan(pre)) : -180.0f;
  m.peak_db = peak;
  m.rise_db = std::max(peak - m.baseline_db, 0.0f);
  m.verdict = echo_verdict(m.rise_db);
  return m;
}

std::expected<ojson, std::string> mic_test_echo(AppHandle& app, audio::AudioHost& host, std::string_view input,
                                                std::string_view output) {
  TestPause pause(app);
  auto in = resolve_test_input(host, input);
  if (!in) return std::unexpected(in.error());
  auto out = resolve_test_output(host, output);
  if (!out) return std::unexpected(out.error());
  const std::string out_name = audio::device_name(**out);
  auto cfg = (*in)->default_input_config();
  if (!cfg) return std::unexpected(fmt::format("microfone: {}", cfg.error()));
  const std::uint32_t rate = cfg->sample_rate;
  auto rec = start_test_recording(host, *in, *cfg, 0);
  if (!rec) return std::unexpected(rec.error());
  std::this_thread::sleep_for(600ms);
  // Everything recorded up to here is the room without the sweep; this index later splits the
  // recording in measure_echo.
  std::size_t pre = rec->size();

  auto queue = audio::new_playback_queue();
  auto sweep = echo_sweep();
  audio::append_samples(*queue, sweep);
  auto stream =
      audio::open_output_stream(host, *out, "mictest", {{queue, audio::new_output_gains(true, 1.0f, 1.0f)}}, nullptr);
  if (!stream) {
    rec->stream.reset();
    return std::unexpected(stream.error());
  }
  const auto deadline = std::chrono::steady_clock::now() + 4s;
  while (audio::queued_samples(*queue) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // The queue runs dry before the last sound has been heard and recorded, so the microphone stays
  // open a little longer than the queue.
  std::this_thread::sleep_for(250ms);
  stream->stream.reset();
  rec->stream.reset();
  auto samples = rec->take();
  const EchoMeasure m = measure_echo(samples, rate, pre);
  ojson o;
  o["output"] = out_name;
  o["riseDb"] = f32_view_o(m.rise_db);
  o["verdict"] = m.verdict;
  return o;
}

}  // namespace velmora::audio_tests
