#pragma once
// Sample conversions shared by every stream: interleaved device frames to mono
// 16-bit, and mono 16-bit between 16000 Hz and a device's rate.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::audio {

// Streaming mono 16-bit rate converter to a fixed output rate. Exact integer
// ratios are decimated by block averages; every other ratio is interpolated
// linearly with the position and last sample carried across blocks, so the
// result does not depend on how the input is split into blocks. An output rate
// that is a whole multiple of the input rate (16 kHz voice to a 48 kHz device)
// is interpolated in integers: the same values, rounded half away from zero,
// without a floating-point position per output sample.
class Resampler {
 public:
  // Rates below 1 are taken as 1.
  Resampler(uint32_t in_rate, uint32_t out_rate);

  // Converts one block; the result is appended to `out` (not cleared), so a
  // caller that reuses `out` does not allocate once it has grown.
  void process(std::span<const int16_t> in, std::vector<int16_t>& out);
  std::vector<int16_t> process(std::span<const int16_t> in);

  uint32_t in_rate() const { return in_rate_; }
  uint32_t out_rate() const { return out_rate_; }
  uint64_t factor() const { return factor_; }
  double position() const { return up_ > 1 ? static_cast<double>(up_pos_) / static_cast<double>(up_) : position_; }
  size_t pending() const { return pending_len_; }

 private:
  void upsample(std::span<const int16_t> in, std::vector<int16_t>& out);

  std::vector<int16_t> pending_;  // room for factor-1 samples
  size_t pending_len_ = 0;
  uint64_t factor_ = 0;
  // Whole-multiple upsampling: output samples per input sample, and the next
  // output's position in 1/up_ input samples from the block's first sample
  // (-up_ < up_pos_: before it, between the last block's last sample and it).
  int64_t up_ = 0;
  int64_t up_pos_ = 0;
  double step_ = 1.0;
  double position_ = 0.0;
  uint32_t in_rate_ = 1;
  uint32_t out_rate_ = 1;
  int16_t last_ = 0;
};

// resample_mono as the rest of the pipeline calls it.
inline std::vector<int16_t> resample_mono(Resampler& r, std::span<const int16_t> in) { return r.process(in); }

// Interleaved float frames (nominal ±1.0) to mono 16-bit: mean of the channels,
// scaled by 32767, rounded half away from zero, clamped; NaN gives 0.
std::vector<int16_t> downmix_f32_to_i16(std::span<const float> samples, unsigned channels);
void downmix_f32_to_i16(std::span<const float> samples, unsigned channels, std::vector<int16_t>& out);

// Interleaved 16-bit frames to mono: integer mean, truncated toward zero.
std::vector<int16_t> downmix_i16(std::span<const int16_t> samples, unsigned channels);
void downmix_i16(std::span<const int16_t> samples, unsigned channels, std::vector<int16_t>& out);

// Float to 16-bit with the project's rule: round half away from zero, clamp, NaN → 0.
// Inline: the echo stage and the meter call it for every sample of the
// microphone, from their own files.
inline int16_t f32_to_i16_rounded(float v) {
  if (std::isnan(v)) return 0;
  // std::round without its library call, which the baseline x86-64 target
  // makes for every sample: truncate, then step away from zero when what was
  // cut is half or more (the difference is exact), once the value is known
  // to lie inside the range.
  if (!(v < 32767.0f)) return 32767;
  if (!(v > -32768.0f)) return -32768;
  const float t = static_cast<float>(static_cast<int32_t>(v));
  const float d = v - t;
  return static_cast<int16_t>(d >= 0.5f ? t + 1.0f : d <= -0.5f ? t - 1.0f : t);
}

}  // namespace velmora::audio
