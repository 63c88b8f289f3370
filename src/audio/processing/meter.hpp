#pragma once
// Level meters for the views and the microphone rating: peak/RMS windows,
// a history of 20 ms blocks, and the verdict good/fair/poor with its reason.
#include "audio/processing/denoise.hpp"
#include "base/common/json_fwd.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::audio {

// dB of an amplitude ratio, floored at 1e-9 before the log and at -90 after.
float level_db(double x);

// p-th percentile of the values: the value at min(round((n-1)·p), n-1) of the
// sorted values, the index computed in 32-bit float. Empty → nothing.
std::optional<float> percentile(std::vector<float> values, float p);

struct LevelReading {
  float rms_db = -90.0f;
  float peak_db = -90.0f;
  bool clip = false;
};

struct LevelWindow {
  std::optional<double> start;
  double period = 0.1;
  float max_rms_db = -90.0f;
  float max_peak_db = -90.0f;
  bool clip = false;
  float last_rms_db = -90.0f;
  float last_peak_db = -90.0f;
  bool last_clip = false;
};

// Feeds one block at time `now` (s); the closed window's values when its
// period has elapsed.
std::optional<LevelReading> update_level_window(LevelWindow& w, std::span<const int16_t> samples, double now);

struct LevelBlock {
  float db = -90.0f;
  uint8_t clipped = 0;
  uint8_t voice = 0;
};

// A ring of the newest blocks, allocated once for the usual 400 entries; it
// grows only when its owner asks for a longer history.
class BlockHistory {
 public:
  explicit BlockHistory(size_t capacity = 400) : buf_(capacity + 1), cap_(capacity) {}
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // i = 0 is the oldest.
  const LevelBlock& operator[](size_t i) const { return buf_[(head_ + i) % buf_.size()]; }
  // Appends and drops the oldest while more than `max` remain.
  void push(LevelBlock b, size_t max);
  void push(LevelBlock b) { push(b, cap_); }
  size_t capacity() const { return cap_; }

 private:
  std::vector<LevelBlock> buf_;
  size_t cap_;
  size_t head_ = 0;
  size_t size_ = 0;
};

struct MicMeter {
  BlockHistory blocks{400};
  std::vector<float> frame;  // samples waiting for the voice detector
  std::vector<float> out;    // the detector's output frame: the denoised audio
  uint64_t block_len = 320;
  double sum = 0.0;
  uint64_t count = 0;
  std::unique_ptr<DenoiseState> detector;  // only at 48000 Hz
  uint64_t max_blocks = 400;               // history length; an owner may set another
  float max_prob = 0.0f;
  bool clipped = false;
  bool raw = false;  // raw capture: lower signal-to-noise thresholds
};

MicMeter new_mic_meter(uint32_t rate);
void feed_mic_meter(MicMeter& m, std::span<const int16_t> samples);
// The same, and each 10 ms frame the voice detector denoised on the way is
// appended to `denoised` (rounded to 16 bits) as it completes: the meter's one
// noise and voice pass is also the microphone's denoiser. Frames complete only
// with a detector (48 kHz); `m.frame` holds the samples of the next one.
void feed_mic_meter(MicMeter& m, std::span<const int16_t> samples, std::vector<int16_t>& denoised);
std::optional<float> low_percentile_db(const MicMeter& m);
std::optional<float> noise_floor_db(const MicMeter& m);
std::vector<LevelBlock> speech_blocks(const MicMeter& m);

enum class MicReason : uint8_t { None = 0, Quiet = 1, Noise = 2, Clip = 3 };
enum class MicLevel : uint8_t { Good = 0, Fair = 1, Poor = 2 };

struct MicQuality {
  float voice_db = 0.0f;
  float noise_db = 0.0f;
  float snr_db = 0.0f;
  float speech_s = 0.0f;
  float clipped = 0.0f;
  MicReason reason = MicReason::None;
  MicLevel level = MicLevel::Good;
};

const char* mic_level_text(MicLevel l);    // "good", "fair", "poor"
const char* mic_reason_text(MicReason r);  // "none", "quiet", "noise", "clip"

// {"voiceDb","noiseDb","snrDb","speechS","clipped","level","reason"}.
ojson to_json(const MicQuality& q);
ojson to_json(const std::optional<MicQuality>& q);

std::optional<MicQuality> assess_mic_quality(const MicMeter& m);
bool voice_in_recent_blocks(const MicMeter& m);

// The calibration's takes as far as joining them needs.
struct CalibrationTake {
  std::vector<int16_t> samples;
  std::string verdict;  // "good", "hot", "low", "noise", "cutEnd", "none"
  float speech_s = 0.0f;
};

struct JoinedTakes {
  std::vector<int16_t> samples;
  float speech_s = 0.0f;
};

// The "good" takes in index order with 0.3 s of silence between them.
JoinedTakes join_good_takes(uint32_t rate, const std::map<uint64_t, CalibrationTake>& takes);

}  // namespace velmora::audio
