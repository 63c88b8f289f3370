#pragma once
// The one voice calibration of the process: its record, the state its capture
// shares with the commands, and the live status the views poll.
#include "audio/meter.hpp"
#include "common/json.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::audio_tests {

// One judged take, kept under its index.
struct CalibTake {
  std::uint32_t idx = 0;
  std::vector<std::int16_t> samples;  // trimmed, at the calibration rate
  std::string verdict = "none";       // "none", "hot", "low", "noise", "cutEnd", "good"
  std::vector<float> blocks_db;       // per 0.1 s; a clipped period is 1.0
  float duration_s = 0.0f;
  float speech_s = 0.0f;
  float voice_db = -90.0f;
  float noise_db = -90.0f;
};

// Shared by the capture callbacks, the capture thread and the commands, behind
// `mu` (taken after the calibration lock, never before it).
struct CalibState {
  explicit CalibState(bool raw_setting);

  std::mutex mu;
  std::uint32_t rate = 0;  // 0 until the device is open
  bool raw = false;
  bool take_mode = false;  // set by the first take, never cleared
  std::optional<std::uint32_t> current_take;
  std::vector<std::int16_t> samples;  // the open take in take mode, else the whole recording
  audio::MicMeter take_meter;
  audio::MicMeter live_meter;
  audio::LevelWindow take_window;
  audio::LevelWindow live_window;
  std::vector<float> blocks_db;
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::map<std::uint32_t, CalibTake> takes;
  std::optional<std::string> error;  // the capture failed
};

struct CalibSession {
  std::string device;
  bool stopped = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CalibState> state;
  std::thread capture;  // "vt-calib"; joined by whoever takes the session out
};

// The process-wide calibration slot and its lock.
struct CalibrationSlot {
  std::mutex mu;
  std::unique_ptr<CalibSession> session;
};
CalibrationSlot& calibration_slot();

// The live status, or the error "not_started" without a calibration:
// {recording, elapsedS, level, levelDb, peakDb, clip, voice, reading}.
std::expected<ojson, std::string> calib_status();

// 0..1 meter value from a peak in dBFS.
float meter_level(float peak_db);

}  // namespace velmora::audio_tests
