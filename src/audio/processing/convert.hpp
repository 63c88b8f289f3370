#pragma once
// Sample conversions shared by every stream: interleaved device frames to mono
// 16-bit, and mono 16-bit between 16000 Hz and a device's rate.
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::audio {

// Streaming mono 16-bit rate converter to a fixed output rate. Exact integer
// ratios are decimated by block averages; every other ratio is interpolated
// linearly with the position and last sample carried across blocks, so the
// result does not depend on how the input is split into blocks.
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
  double position() const { return position_; }
  size_t pending() const { return pending_len_; }

 private:
  std::vector<int16_t> pending_;  // room for factor-1 samples
  size_t pending_len_ = 0;
  uint64_t factor_ = 0;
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
int16_t f32_to_i16_rounded(float v);

}  // namespace velmora::audio
