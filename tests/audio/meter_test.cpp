/*
 * Checks the microphone meter from raw samples up to the verdict on a microphone. Samples are fed
 * in and cut into 20 ms blocks, each with a level and a clip mark, and a bounded history of these
 * blocks is what the quality verdict and the voice check read. The tests of those two write the
 * history directly, so that levels are exact and thresholds can be approached from both sides. The
 * percentile rule, the timed level window and the joining of calibration takes are tested on their
 * own.
 */
#include "audio/processing/meter.hpp"
#include "base/common/json.hpp"

#include <gtest/gtest.h>

using namespace velmora::audio;

namespace {

// A meter without detector whose history is exactly the given levels.
MicMeter meter_with(const std::vector<LevelBlock>& blocks, bool raw = false) {
  // At 16000 Hz the meter has no detector, so judgements on it rest on the levels alone.
  MicMeter m = new_mic_meter(16000);
  m.raw = raw;
  for (const auto& b : blocks) m.blocks.push(b);
  return m;
}

// At 20 ms a block, n = 50 stands for one second of history.
std::vector<LevelBlock> blocks(size_t n, float db, uint8_t clipped = 0) {
  return std::vector<LevelBlock>(n, LevelBlock{db, clipped, 0});
}

std::vector<LevelBlock> concat(std::vector<LevelBlock> a, const std::vector<LevelBlock>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// The block length is the rate divided by 50: 44100 / 50 = 882. A rate of 0 would give 0, so the
// length is held at 1 or more. Of these rates only 48000 gets a detector.
TEST(MicMeter, BlockLengthAndDetectorFollowTheRate) {
  struct Case {
    uint32_t rate;
    uint64_t block_len;
    bool detector;
  };
  for (auto c : {Case{16000, 320, false}, Case{48000, 960, true}, Case{44100, 882, false}, Case{50, 1, false},
                 Case{0, 1, false}}) {
    auto m = new_mic_meter(c.rate);
    EXPECT_EQ(m.block_len, c.block_len) << c.rate;
    EXPECT_EQ(m.detector != nullptr, c.detector) << c.rate;
  }
}

TEST(MicMeter, HistoryKeepsTheNewest400Blocks) {
  auto m = new_mic_meter(16000);
  // 131200 samples, or 8.2 s, make 410 blocks, ten more than the history keeps.
  std::vector<int16_t> samples(16000 * 82 / 10);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i / 320);  // block k holds k
  feed_mic_meter(m, samples);
  ASSERT_EQ(m.blocks.size(), 400u);
  // The first 10 blocks are gone: the oldest left is block 10 (value 10 → about -70 dB).
  EXPECT_NEAR(m.blocks[0].db, 20.0f * std::log10(10.0f / 32768.0f), 0.01f);
}

TEST(MicMeter, ClipMarksAndLevels) {
  struct Case {
    int16_t value;
    bool clipped;
    float db;
  };
  // One loud sample among 319 zeros decides the mark: -32000 sets it, 31999 does not.
  for (auto c : {Case{-32000, true, -0.2f}, Case{31999, false, -0.2f}, Case{0, false, -90.0f}}) {
    auto m = new_mic_meter(16000);
    std::vector<int16_t> block(320, 0);
    block[5] = c.value;
    feed_mic_meter(m, block);
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_EQ(m.blocks[0].clipped != 0, c.clipped) << c.value;
  }
  auto sq = new_mic_meter(16000);
  std::vector<int16_t> square(320);
  // The RMS of this wave is 32767, and 20 * log10(32767 / 32768) is about -0.00027 dB, just under
  // full scale.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i % 2) ? 32767 : -32767;
  feed_mic_meter(sq, square);
  EXPECT_NEAR(sq.blocks[0].db, -0.0003f, 0.0002f);
  EXPECT_EQ(sq.blocks[0].clipped, 1);
  // A partial block stays counted for the next call.
  auto part = new_mic_meter(16000);
  // 200 samples do not fill a block of 320; the 120 of the next call complete it.
  feed_mic_meter(part, std::vector<int16_t>(200, 0));
  EXPECT_EQ(part.blocks.size(), 0u);
  feed_mic_meter(part, std::vector<int16_t>(120, 0));
  EXPECT_EQ(part.blocks.size(), 1u);
}

// The index into the sorted values is p * (n - 1), rounded: 0.8 * 4 = 3.2 gives 3. The input need
// not be sorted, and an empty one has no percentile.
TEST(Percentile, IndexRule) {
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 0.8f), 4.0f);     // index 3
  EXPECT_EQ(percentile({6, 1, 5, 2, 4, 3}, 0.8f), 5.0f);  // index round(4.0) = 4
  std::vector<float> v(400);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
  EXPECT_EQ(percentile(v, 0.1f), 40.0f);  // index round(39.9) = 40
  EXPECT_FALSE(percentile({}, 0.5f).has_value());
}

TEST(MicQuality, NeedsEnoughBlocksAndSpeech) {
  // 79 blocks: nothing.
  EXPECT_FALSE(assess_mic_quality(meter_with(concat(blocks(39, -60), blocks(40, -20)))).has_value());
  // 80 blocks with 39 speech blocks: nothing; with 40: a verdict.
  EXPECT_FALSE(assess_mic_quality(meter_with(concat(blocks(41, -60), blocks(39, -20)))).has_value());
  // Exactly at both limits: 80 blocks (1.6 s) in all, 40 of them speech.
  EXPECT_TRUE(assess_mic_quality(meter_with(concat(blocks(40, -60), blocks(40, -20)))).has_value());
}

// Each history has 60 blocks of noise and 40 of speech at constant levels, so the noise and the
// signal-to-noise ratio must come out exactly as fed in. The first two rows differ only in the raw
// flag: the same 17 dB is fair for a raw microphone and poor otherwise.
TEST(MicQuality, VerdictTable) {
  struct Case {
    const char* what;
    float noise, voice;
    uint8_t clipped_blocks;  // of 40 speech blocks
    bool raw;
    MicLevel level;
    MicReason reason;
  };
  const Case cases[] = {
      {"raw snr 17 is fair noise", -47, -30, 0, true, MicLevel::Fair, MicReason::Noise},
      {"same without raw is poor", -47, -30, 0, false, MicLevel::Poor, MicReason::Noise},
      {"6% clipped wins", -80, -10, 3, false, MicLevel::Fair, MicReason::Clip},
      {"-40 dB voice is fair quiet", -80, -40, 0, false, MicLevel::Fair, MicReason::Quiet},
      {"-45 dB voice is poor quiet", -80, -45, 0, false, MicLevel::Poor, MicReason::Quiet},
      {"good", -60, -20, 0, false, MicLevel::Good, MicReason::None},
  };
  for (const auto& c : cases) {
    auto speech = blocks(40, c.voice);
    // Three marked blocks of 40 are 7.5 % of the speech, enough to spoil the verdict in spite of a
    // ratio of 70 dB.
    for (uint8_t i = 0; i < c.clipped_blocks; ++i) speech[i].clipped = 1;
    auto q = assess_mic_quality(meter_with(concat(blocks(60, c.noise), speech), c.raw));
    ASSERT_TRUE(q) << c.what;
    EXPECT_EQ(q->level, c.level) << c.what;
    EXPECT_EQ(q->reason, c.reason) << c.what;
    EXPECT_FLOAT_EQ(q->noise_db, c.noise) << c.what;
    EXPECT_FLOAT_EQ(q->snr_db, c.voice - c.noise) << c.what;
    // 40 speech blocks of 20 ms are 0.8 s.
    EXPECT_FLOAT_EQ(q->speech_s, 0.8f) << c.what;
  }
}

TEST(MicQuality, JsonForm) {
  // The aggregate takes the reason before the level, while the JSON writes the level first. Floats
  // must be written in their short form, 0.8 and not the digits of the nearest double.
  MicQuality q{-20.5f, -60.0f, 39.5f, 0.8f, 0.0f, MicReason::None, MicLevel::Good};
  EXPECT_EQ(
      to_json(q).dump(),
      R"({"voiceDb":-20.5,"noiseDb":-60.0,"snrDb":39.5,"speechS":0.8,"clipped":0.0,"level":"good","reason":"none"})");
  EXPECT_EQ(to_json(std::optional<MicQuality>{}).dump(), "null");
}

// Two blocks are too little history, however loud. With noise at -60 dB, a level 13 dB above it is
// voice and one 11 dB above it is not, and only the last three blocks can count.
TEST(VoiceInRecentBlocks, WithoutDetector) {
  EXPECT_FALSE(voice_in_recent_blocks(meter_with(blocks(2, -10))));
  EXPECT_TRUE(voice_in_recent_blocks(meter_with(concat(blocks(20, -60), blocks(1, -47)))));   // 13 dB above
  EXPECT_FALSE(voice_in_recent_blocks(meter_with(concat(blocks(20, -60), blocks(1, -49)))));  // 11 dB above
  // Loud, but older than the last three blocks.
  EXPECT_FALSE(voice_in_recent_blocks(meter_with(concat(concat(blocks(20, -60), blocks(1, -10)), blocks(3, -60)))));
}

TEST(LevelWindow, ClosesAfterItsPeriod) {
  LevelWindow w;
  w.period = 0.1;
  std::vector<int16_t> loud(160, 16384), clip(160, -32768), quiet(160, 0);
  // An empty chunk does not start the window; the first one with samples does.
  EXPECT_FALSE(update_level_window(w, {}, 0.0).has_value());
  EXPECT_FALSE(w.start.has_value());
  EXPECT_FALSE(update_level_window(w, loud, 0.0).has_value());
  EXPECT_FALSE(update_level_window(w, clip, 0.05).has_value());
  // 0.1 s after the start the period is reached, so this call closes the window. It reports the
  // loudest chunk seen, not an average or the quiet last one. Afterwards the maximum is back at
  // the -90 dB floor, while last_clip keeps the result.
  auto r = update_level_window(w, quiet, 0.1);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->rms_db, 0.0f, 0.01f);   // the clipped block's RMS is full scale
  EXPECT_NEAR(r->peak_db, 0.0f, 0.01f);  // -32768 counts as 32768
  EXPECT_TRUE(r->clip);
  EXPECT_EQ(w.last_clip, true);
  EXPECT_EQ(w.max_rms_db, -90.0f);
  EXPECT_FALSE(update_level_window(w, quiet, 0.15).has_value());
}

// The fair take is left out whole, its speech time too: 0.5 + 1.2 = 1.7 s. Between the two good
// ones lie 4800 zeros, 0.3 s at 16 kHz, with no gap before the first or after the last.
TEST(JoinGoodTakes, JoinsOnlyGoodTakesWithGaps) {
  std::map<uint64_t, CalibrationTake> takes;
  takes[0] = {std::vector<int16_t>(16000, 1), "good", 0.5f};
  takes[1] = {std::vector<int16_t>(8000, 2), "fair", 0.4f};
  takes[2] = {std::vector<int16_t>(32000, 3), "good", 1.2f};
  auto j = join_good_takes(16000, takes);
  EXPECT_EQ(j.samples.size(), 16000u + 4800u + 32000u);
  EXPECT_FLOAT_EQ(j.speech_s, 1.7f);
  EXPECT_EQ(j.samples[16000], 0);
  EXPECT_EQ(j.samples[16000 + 4800], 3);
  EXPECT_TRUE(join_good_takes(16000, {}).samples.empty());
}

TEST(MicMeter, HistoryLengthFollowsItsOwnersLimit) {
  // The owner may ask for a shorter or a longer history than 400 blocks.
  for (uint64_t limit : {uint64_t{50}, uint64_t{600}}) {
    auto m = new_mic_meter(16000);
    // The limit is set before feeding. Of the 700 blocks fed, a limit of 50 leaves 650 to 699 and
    // a limit of 600 leaves 100 to 699.
    m.max_blocks = limit;
    std::vector<int16_t> samples(320 * 700);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i / 320);  // block k holds k
    feed_mic_meter(m, samples);
    ASSERT_EQ(m.blocks.size(), limit);
    const float oldest = static_cast<float>(700 - limit);
    EXPECT_NEAR(m.blocks[0].db, 20.0f * std::log10(oldest / 32768.0f), 0.01f) << limit;
    EXPECT_NEAR(m.blocks[limit - 1].db, 20.0f * std::log10(699.0f / 32768.0f), 0.01f) << limit;
  }
}
