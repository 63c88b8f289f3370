#include "audio/processing/convert.hpp"

#include <gtest/gtest.h>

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
