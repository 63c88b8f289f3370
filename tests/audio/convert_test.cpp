#include "audio/processing/convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace velmora::audio;

TEST(Downmix, FloatFramesRoundAwayFromZeroAndClamp) {
  struct Case {
    std::vector<float> in;
    unsigned channels;
    std::vector<int16_t> want;
  };
  const std::vector<Case> cases = {
      {{0.5f, 0.5f}, 2, {16384}},  // 16383.5 rounds away from zero
      {{0.5f, -0.5f}, 2, {0}},
      {{2.0f, 2.0f, -3.0f, -3.0f}, 2, {32767, -32768}},
      {{NAN, 0.0f}, 2, {0}},
      {{INFINITY, 0.0f, -INFINITY, 0.0f}, 2, {32767, -32768}},
      {{0.25f, 0.25f, 0.25f}, 2, {8192}},  // trailing partial frame ignored
      {{-0.5f}, 0, {-16384}},              // no channels counts as mono
  };
  for (const auto& c : cases) EXPECT_EQ(downmix_f32_to_i16(c.in, c.channels), c.want);
}

TEST(Downmix, IntegerFramesTruncateTowardZero) {
  EXPECT_EQ(downmix_i16(std::vector<int16_t>{3, -4}, 2), std::vector<int16_t>{0});
  EXPECT_EQ(downmix_i16(std::vector<int16_t>{-3, -4}, 2), std::vector<int16_t>{-3});
  EXPECT_EQ(downmix_i16(std::vector<int16_t>{1, 2, 3, 4, 5}, 1), (std::vector<int16_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(downmix_i16(std::vector<int16_t>{1, 3, 5, 7, 9}, 2), (std::vector<int16_t>{2, 6}));
  EXPECT_EQ(downmix_i16(std::vector<int16_t>{32767, 32767}, 2), std::vector<int16_t>{32767});
  EXPECT_TRUE(downmix_i16(std::vector<int16_t>{5}, 2).empty());
}

TEST(Resampler, DecimatesExactMultiplesByBlockAverage) {
  Resampler r(48000, 16000);
  EXPECT_EQ(r.factor(), 3u);
  std::vector<int16_t> in(1000, 300);
  EXPECT_EQ(r.process(in).size(), 333u);
  EXPECT_EQ(r.pending(), 1u);
  // The pending sample joins the next call's first group.
  EXPECT_EQ(r.process(std::vector<int16_t>{300, 300}).size(), 1u);

  Resampler neg(48000, 16000);
  EXPECT_EQ(neg.process(std::vector<int16_t>{-1, -2, -2}), std::vector<int16_t>{-1});
}

TEST(Resampler, CopiesEqualRates) {
  Resampler r(16000, 16000);
  std::vector<int16_t> in = {1, -2, 3};
  EXPECT_EQ(r.process(in), in);
}

TEST(Resampler, InterpolationDoesNotDependOnBlockSizes) {
  std::vector<int16_t> in(4410);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(10000.0 * std::sin(i * 0.05));
  for (auto [from, to] : {std::pair{44100u, 16000u}, std::pair{16000u, 44100u}, std::pair{8000u, 16000u}}) {
    Resampler whole(from, to);
    const auto expect = whole.process(in);
    for (size_t block : {1u, 7u, 160u, 441u}) {
      Resampler split(from, to);
      std::vector<int16_t> got;
      for (size_t i = 0; i < in.size(); i += block) {
        auto part = std::span<const int16_t>(in).subspan(i, std::min(block, in.size() - i));
        split.process(part, got);
      }
      ASSERT_EQ(got.size(), expect.size()) << from << "->" << to << " block " << block;
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], expect[i], 1) << from << "->" << to << " block " << block << " at " << i;
    }
  }
}

TEST(Resampler, OutputBetweenBlocksUsesThePreviousLastSample) {
  // Step 1.5: after a block of two samples the next output falls half a
  // sample before the next block, between its first sample and `last`.
  Resampler r(24000, 16000);
  auto a = r.process(std::vector<int16_t>{0, 100});  // outputs at 0 (and 1.5 is beyond)
  EXPECT_EQ(a, std::vector<int16_t>{0});
  EXPECT_DOUBLE_EQ(r.position(), -0.5);
  auto b = r.process(std::vector<int16_t>{200, 300});  // -0.5 → between 100 and 200
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0], 150);
}

TEST(Resampler, UpsamplesWithRounding) {
  Resampler r(16000, 48000);
  auto out = r.process(std::vector<int16_t>{0, 3});
  // positions 0, 1/3, 2/3, 1 → 0, 1, 2, 3
  EXPECT_EQ(out, (std::vector<int16_t>{0, 1, 2, 3}));
}

// A device rate that is a whole multiple of the voice's (16 kHz to 48 kHz, the
// headphones and the virtual microphone) gives at k/L of the way between two
// samples their exact weighted mean, rounded half away from zero, whatever the
// blocks: the full range, both signs and the halves of even multiples.
TEST(Resampler, WholeMultiplesInterpolateExactlyAcrossBlocks) {
  std::vector<int16_t> in(2000);
  uint32_t x = 12345;
  for (auto& v : in) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<int16_t>(x >> 16);
  }
  in[10] = -32768;
  in[11] = 32767;
  in[12] = -32768;
  in[13] = -32767;
  in[14] = 1;
  in[15] = -2;
  const auto exact = [&in](int64_t L) {
    std::vector<int16_t> want;
    for (size_t i = 0; i + 1 < in.size(); ++i)
      for (int64_t k = 0; k < L; ++k) {
        const double v =
            (static_cast<double>(in[i]) * static_cast<double>(L - k) + in[i + 1] * static_cast<double>(k)) /
            static_cast<double>(L);
        want.push_back(static_cast<int16_t>(std::round(v)));
      }
    want.push_back(in.back());
    return want;
  };
  for (auto [from, to] : {std::pair{16000u, 48000u}, std::pair{8000u, 16000u}, std::pair{8000u, 48000u}}) {
    const auto want = exact(to / from);
    for (size_t block : {1u, 7u, 320u, 2000u}) {
      Resampler r(from, to);
      std::vector<int16_t> got;
      for (size_t i = 0; i < in.size(); i += block)
        r.process(std::span<const int16_t>(in).subspan(i, std::min(block, in.size() - i)), got);
      ASSERT_EQ(got.size(), want.size()) << from << "->" << to << " block " << block;
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << from << "->" << to << " block " << block << " at " << i;
      // What is left for the next block: the last sample given, the next output a sample after it, less a step.
      EXPECT_DOUBLE_EQ(r.position(), 1.0 / (to / from) - 1.0) << from << "->" << to << " block " << block;
    }
  }
}

// The conversions round each sample half away from zero, as std::round does,
// for every value: halves of both signs, the values just short of a half, and
// the whole range.
TEST(Rounding, SamplesRoundAsTheLibraryDoes) {
  const auto want = [](float v) { return static_cast<int16_t>(std::clamp(std::round(v), -32768.0f, 32767.0f)); };
  std::vector<float> values = {0.0f,
                               -0.0f,
                               0.5f,
                               -0.5f,
                               1.5f,
                               -1.5f,
                               2.5f,
                               -2.5f,
                               32766.5f,
                               -32767.5f,
                               std::nextafter(0.5f, 0.0f),
                               std::nextafter(-0.5f, 0.0f),
                               std::nextafter(1.5f, 0.0f),
                               std::nextafter(-1.5f, 0.0f),
                               1e-30f,
                               -1e-30f,
                               32767.49f,
                               -32768.49f,
                               40000.0f,
                               -40000.0f,
                               1e20f,
                               -1e20f};
  for (float v = -33000.0f; v < 33000.0f; v += 0.25f) values.push_back(v);
  for (float v : values) EXPECT_EQ(f32_to_i16_rounded(v), want(v)) << v;

  // Upsampling interpolates between samples and rounds the same way.
  std::vector<int16_t> in;
  for (int i = 0; i < 600; ++i) in.push_back(static_cast<int16_t>((i * 7919) % 65536 - 32768));
  Resampler r(16000, 44100);
  const auto out = r.process(in);
  const double step = 16000.0 / 44100.0;
  ASSERT_GT(out.size(), 1500u);
  for (size_t k = 0; k < out.size(); ++k) {
    double pos = 0.0;
    for (size_t j = 0; j < k; ++j) pos += step;  // the converter's own running position
    const auto i = static_cast<size_t>(pos);
    const double v = in[i] + (pos - static_cast<double>(i)) * (i + 1 < in.size() ? in[i + 1] - in[i] : 0);
    ASSERT_EQ(out[k], static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0))) << k;
  }
}
