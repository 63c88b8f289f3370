#pragma once
// The one voice calibration of the process: its record, the state its capture
// shares with the commands, the takes the views open, judge and drop, the
// live status they poll, and the result, export, playback and cancel.
#include "audio/devices/host.hpp"
#include "audio/processing/meter.hpp"
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"
#include "base/runtime/thread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::calibration {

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
};

struct CalibSession {
  std::string device;
  bool stopped = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<CalibState> state;
  runtime::NamedThread capture;  // "vt-calib"; joined by whoever takes the session out
};

// The process-wide calibration slot and its lock.
struct CalibrationSlot {
  std::mutex mu;
  std::unique_ptr<CalibSession> session;
};
CalibrationSlot& calibration_slot();

// Audio kept at most: 125 s without takes, 30 s per take. Tests scale both
// down so that a cap is reached without minutes of audio.
void set_calibration_cap_scale(double scale);

// ---- recording ---------------------------------------------------------------

// How long calib_start waits for the microphone's first answer.
inline constexpr std::chrono::seconds kCalibAnswerLimit{5};
// The wait itself: until `answered` holds or `limit` has passed, with `lock`
// held on return. Tests give their own to play a silent microphone without the
// real seconds; an empty function puts the real wait back.
using CalibAnswerWait = std::function<void(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                           std::chrono::milliseconds limit, const std::function<bool()>& answered)>;
void set_calibration_answer_wait(CalibAnswerWait wait);

// calib_start: pauses the engine's audio (the microphone path too when
// holdMic), replaces any calibration, opens the picked microphone on thread
// "vt-calib" and answers {device, raw, engineRunning}.
std::expected<ojson, std::string> calib_start(AppHandle& app, std::shared_ptr<audio::AudioHost> host, bool hold_mic,
                                              bool mic_raw);

// One buffer of mono samples at the state's rate, captured `t` seconds after
// the state was built (the data callbacks pass the time since `created`).
void on_calibration_samples(CalibState& st, std::span<const std::int16_t> samples, double t);

// Opens take `idx`: "not_started", "stopped", or nothing.
std::expected<void, std::string> calib_begin(std::uint32_t idx);

// Takes the calibration out of its slot, stops and joins its capture, drops it.
void cancel_calibration();

// ---- takes and status -----------------------------------------------------------

// calib_end: the judged take {idx, durationS, speechS, voiceDb, noiseDb,
// verdict, blocksDb}, or "not_started" / "not_open".
std::expected<ojson, std::string> calib_end(std::uint32_t idx, bool forced);
// calib_drop: "not_started" or nothing.
std::expected<void, std::string> calib_drop(std::uint32_t idx);

// The live status, or the error "not_started" without a calibration:
// {recording, elapsedS, level, levelDb, peakDb, clip, voice, reading}.
std::expected<ojson, std::string> calib_status();

// 0..1 meter value from a peak in dBFS.
float meter_level(float peak_db);

// ---- result, export, playback, cancel ---------------------------------------------

// calib_stop: ends the capture, resumes the engine's audio (in every case) and
// answers {device, durationS, speechS, reading}, or "not_started".
std::expected<ojson, std::string> calib_stop(AppHandle& app);
// calib_wav: the result as a 24 kHz mono 16-bit WAV file; "not_started" or
// "still_recording".
std::expected<std::vector<unsigned char>, std::string> calib_wav();
// calib_play: plays a stored take on the default output; the played seconds.
std::expected<float, std::string> calib_play(AppHandle& app, audio::AudioHost& host, std::uint32_t idx);
// calib_cancel: drops the calibration and resumes the engine's audio.
void calib_cancel(AppHandle& app);

// The good takes in index order with 0.3 s of silence between two of them,
// and their seconds of speech.
audio::JoinedTakes join_good_calib_takes(const CalibState& st);
// A 44-byte header and the samples: mono, 16-bit, `rate` Hz.
std::vector<unsigned char> wav_file(std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace velmora::calibration
