/*
 * Reports on the process's one voice calibration while it runs. calib_status takes the slot's
 * lock, then the state's, copies out what it needs, and builds the JSON for the views once both
 * are released. The slot is a function-local static, so it comes into being on first use.
 */
#include "audio_tests/calibration.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::audio_tests {

namespace {
constexpr double kUntimedLimitS = 125.0;  // a recording without takes stops counting here
}

CalibState::CalibState(bool raw_setting) : raw(raw_setting), take_meter(audio::new_mic_meter(0)),
                                           live_meter(audio::new_mic_meter(0)) {}

CalibrationSlot& calibration_slot() {
  static CalibrationSlot slot;
  return slot;
}

// The amplitude is scaled by 2.2 and capped: a -20 dB peak gives 0.1 * 2.2 = 0.22, and peaks from
// about -6.8 dB up show as 1.
float meter_level(float peak_db) {
  return std::min(static_cast<float>(std::pow(10.0, peak_db / 20.0) * 2.2), 1.0f);
}

std::expected<ojson, std::string> calib_status() {
  auto& slot = calibration_slot();
  double elapsed = 0.0;
  bool recording = false, clip = false, voice = false;
  float level_db = -90.0f, peak_db = -90.0f;
  std::optional<audio::MicQuality> reading;
  {
    std::lock_guard lock(slot.mu);
    if (!slot.session) return std::unexpected(std::string("not_started"));
    const CalibSession& s = *slot.session;
    std::lock_guard state_lock(s.state->mu);
    const CalibState& st = *s.state;
    // Once the rate is known, time is counted from the samples held (24000 at 48000 Hz is 0.5 s);
    // until then the clock since the session's start stands in.
    if (st.rate != 0) {
      elapsed = static_cast<double>(st.samples.size()) / st.rate;
    } else {
      auto d = std::chrono::steady_clock::now() - s.started;
      elapsed = std::chrono::duration<double>(d).count();
    }
    recording = !s.stopped && !s.stop->load() && !st.error && (st.take_mode || elapsed < kUntimedLimitS);
    level_db = st.live_window.last_rms_db;
    peak_db = st.live_window.last_peak_db;
    clip = st.live_window.last_clip;
    voice = audio::voice_in_recent_blocks(st.live_meter);
    reading = audio::assess_mic_quality(st.live_meter);
  }
  ojson o;
  o["recording"] = recording;
  o["elapsedS"] = f32_view_o(static_cast<float>(elapsed));
  o["level"] = f32_view_o(meter_level(peak_db));
  o["levelDb"] = f32_view_o(level_db);
  o["peakDb"] = f32_view_o(peak_db);
  o["clip"] = clip;
  o["voice"] = voice;
  o["reading"] = audio::to_json(reading);
  return o;
}

}  // namespace velmora::audio_tests
