#include "audio/processing/convert.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::audio {
namespace {

// std::round (halves away from zero) without its library call, which the
// baseline x86-64 target makes for every sample: truncate, then step away
// from zero when what was cut is half or more (the difference is exact).
// Values this large are whole already.
double round_half_away(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;  // 2^52
  const double t = static_cast<double>(static_cast<int64_t>(v));
  const double d = v - t;
  return d >= 0.5 ? t + 1.0 : d <= -0.5 ? t - 1.0 : t;
}

}  // namespace

Resampler::Resampler(uint32_t in_rate, uint32_t out_rate)
    : in_rate_(std::max<uint32_t>(in_rate, 1)), out_rate_(std::max<uint32_t>(out_rate, 1)) {
  factor_ = (in_rate_ % out_rate_ == 0) ? in_rate_ / out_rate_ : 0;
  up_ = (out_rate_ % in_rate_ == 0) ? out_rate_ / in_rate_ : 0;
  step_ = static_cast<double>(in_rate_) / static_cast<double>(out_rate_);
  if (factor_ > 1) pending_.resize(factor_);
}

std::vector<int16_t> Resampler::process(std::span<const int16_t> in) {
  std::vector<int16_t> out;
  process(in, out);
  return out;
}

void Resampler::process(std::span<const int16_t> in, std::vector<int16_t>& out) {
  if (in_rate_ == out_rate_) {
    out.insert(out.end(), in.begin(), in.end());
    return;
  }
  if (factor_ > 1) {
    // Block averages: the leftover of the previous call starts the first group.
    const size_t f = factor_;
    size_t i = 0;
    while (i < in.size()) {
      while (pending_len_ < f && i < in.size()) pending_[pending_len_++] = in[i++];
      if (pending_len_ == f) {
        int32_t sum = 0;
        for (size_t k = 0; k < f; ++k) sum += pending_[k];
        out.push_back(static_cast<int16_t>(sum / static_cast<int32_t>(f)));
        pending_len_ = 0;
      }
    }
    return;
  }
  const size_t n = in.size();
  if (n == 0) return;
  if (up_ > 1) {
    upsample(in, out);
    return;
  }
  const double last_index = static_cast<double>(n - 1);
  while (position_ <= last_index) {
    const double fl = std::floor(position_);
    const int64_t i = static_cast<int64_t>(fl);
    const double f = position_ - fl;
    const double base = i < 0 ? static_cast<double>(last_) : static_cast<double>(in[static_cast<size_t>(i)]);
    double v = base;
    if (f > 0.0) {
      const double next = static_cast<double>(in[static_cast<size_t>(i + 1)]);
      v = base + f * (next - base);
    }
    const double r = round_half_away(v);
    out.push_back(static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0)));
    position_ += step_;
  }
  position_ -= static_cast<double>(n);
  last_ = in[n - 1];
}

// The output at k/L of the way from `a` to `b` is (a·(L−k) + b·k) / L, which
// integers hold exactly; it is rounded half away from zero as the general path
// rounds. Between two int16 samples it stays in range.
void Resampler::upsample(std::span<const int16_t> in, std::vector<int16_t>& out) {
  const int64_t n = static_cast<int64_t>(in.size());
  const int64_t L = up_;
  const int64_t end = (n - 1) * L;  // the last position this block can give
  if (up_pos_ <= end) {
    size_t w = out.size();
    out.resize(w + static_cast<size_t>(end - up_pos_ + 1));
    int16_t* dst = out.data();
    int64_t i = up_pos_ < 0 ? -1 : up_pos_ / L;
    int64_t k = up_pos_ - i * L;
    for (; i < n; ++i, k = 0) {
      const int64_t a = i < 0 ? last_ : in[static_cast<size_t>(i)];
      if (i == n - 1) {
        // Only the sample itself: what follows it needs the next block.
        dst[w++] = static_cast<int16_t>(a);
        break;
      }
      const int64_t d = static_cast<int64_t>(in[static_cast<size_t>(i + 1)]) - a;
      for (; k < L; ++k) {
        const int64_t num = a * L + k * d;
        int64_t q = num / L;
        const int64_t r = num - q * L;
        if (2 * (r < 0 ? -r : r) >= L) q += num < 0 ? -1 : 1;
        dst[w++] = static_cast<int16_t>(q);
      }
    }
    up_pos_ = end + 1;
  }
  up_pos_ -= n * L;
  last_ = in[static_cast<size_t>(n - 1)];
}

void downmix_f32_to_i16(std::span<const float> samples, unsigned channels, std::vector<int16_t>& out) {
  const size_t c = std::max(channels, 1u);
  const size_t frames = samples.size() / c;
  const float cf = static_cast<float>(c);
  for (size_t fr = 0; fr < frames; ++fr) {
    float sum = 0.0f;
    for (size_t k = 0; k < c; ++k) sum += samples[fr * c + k];
    out.push_back(f32_to_i16_rounded(sum / cf * 32767.0f));
  }
}

std::vector<int16_t> downmix_f32_to_i16(std::span<const float> samples, unsigned channels) {
  std::vector<int16_t> out;
  out.reserve(samples.size() / std::max(channels, 1u));
  downmix_f32_to_i16(samples, channels, out);
  return out;
}

void downmix_i16(std::span<const int16_t> samples, unsigned channels, std::vector<int16_t>& out) {
  if (channels <= 1) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  const size_t c = channels;
  const size_t frames = samples.size() / c;
  for (size_t fr = 0; fr < frames; ++fr) {
    int32_t sum = 0;
    for (size_t k = 0; k < c; ++k) sum += samples[fr * c + k];
    out.push_back(static_cast<int16_t>(sum / static_cast<int32_t>(c)));
  }
}

std::vector<int16_t> downmix_i16(std::span<const int16_t> samples, unsigned channels) {
  std::vector<int16_t> out;
  out.reserve(channels <= 1 ? samples.size() : samples.size() / channels);
  downmix_i16(samples, channels, out);
  return out;
}

}  // namespace velmora::audio
