// The microphone test on the device layer in memory: takes and their levels,
// the kept takes per device and their clearing, playback of the speech take,
// and the echo test's sweep and measurement.
#include "soundcheck/audio_tests/mic_and_echo.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;
using namespace velmora::audio_tests;
using namespace velmora::audio_tests::test;

namespace {

class MicTest : public ::testing::Test {
 protected:
  void TearDown() override { mic_test_clear(); }
  velmora::test::RecordingApp app;
};

TEST_F(MicTest, TakesGiveTheirLevelAndTheSpeechTakeIsKeptAt16k) {
  // A 16-bit stereo device: left 1000 and right 3000 make 2000 in mono.
  auto host = host_with({2, 48000, audio::SampleFormat::I16});
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 4800; ++i) frames.insert(frames.end(), {1000, 3000});
  host->next_i16 = {frames};
  EngineRecord engine(app);

  auto noise = mic_test_record(app, *host, "", "noise", 0.2);  // at least 1 s
  ASSERT_TRUE(noise.has_value()) << noise.error();
  EXPECT_EQ(noise->dump(), R"({"device":"Built-in Mic","levelDb":-24.288399,"reading":null,"noSpeech":false})");
  EXPECT_NEAR(noise->at("levelDb").get<double>(), 20 * std::log10(2000.0 / 32768), 1e-4);
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));  // resumed after the take

  auto speech = mic_test_record(app, *host, "Built-in Mic", "speech", 1);
  ASSERT_TRUE(speech.has_value());
  EXPECT_EQ(speech->at("reading"), nullptr);  // 0.2 s of audio in all: too little to judge
  EXPECT_EQ(speech->at("noSpeech"), true);
  {
    std::lock_guard lock(mic_test_slot().mu);
    ASSERT_TRUE(mic_test_slot().take.has_value());
    EXPECT_EQ(mic_test_slot().take->noise.size(), 4800u);
    EXPECT_EQ(mic_test_slot().take->speech.size(), 1600u);  // 4800 at 48 kHz
    EXPECT_EQ(mic_test_slot().take->speech[10], 2000);
  }

  // Another device starts afresh: the noise take of the first one is gone.
  auto other = dev("USB Mic", {1, 16000, audio::SampleFormat::I16});
  host->inputs = std::vector<audio::DevicePtr>{host->default_in, other};
  host->next_i16 = {std::vector<std::int16_t>(1600, 0)};
  auto third = mic_test_record(app, *host, "USB Mic", "speech", 1);
  ASSERT_TRUE(third.has_value());
  EXPECT_FLOAT_EQ(third->at("levelDb").get<float>(), -180.0f);  // silence
  std::lock_guard lock(mic_test_slot().mu);
  EXPECT_EQ(mic_test_slot().take->device, "USB Mic");
  EXPECT_TRUE(mic_test_slot().take->noise.empty());
  EXPECT_EQ(mic_test_slot().take->rate, 16000u);
}

TEST_F(MicTest, FailuresReachTheViewsAndLeaveTheTakesAlone) {
  EngineRecord engine(app);
  const struct {
    const char* name;
    std::function<void(FakeHost&)> setup;
    std::string device, error;
  } cases[] = {
      {"unknown", [](FakeHost&) {}, "Nowhere", "microfone: nenhum dispositivo de entrada parecido com \"Nowhere\""},
      {"format",
       [](FakeHost& h) {
         h.default_in = dev("Built-in Mic", {1, 8000, audio::SampleFormat::U8});
       },
       "", "formato não suportado: U8"},
      {"open", [](FakeHost& h) { h.build_error = "busy"; }, "", "não foi possível abrir o microfone: busy"},
  };
  for (const auto& c : cases) {
    auto host = host_with();
    c.setup(*host);
    auto r = mic_test_record(app, *host, c.device, "speech", 1);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true)) << c.name;
    std::lock_guard lock(mic_test_slot().mu);
    EXPECT_FALSE(mic_test_slot().take.has_value()) << c.name;
  }
}

TEST_F(MicTest, EchoTestFailuresResumeTheEngine) {
  EngineRecord engine(app);
  const struct {
    const char* name;
    std::function<void(FakeHost&)> setup;
    std::string input, output, error;
  } cases[] = {
      {"input", [](FakeHost&) {}, "Nowhere", "", "microfone: nenhum dispositivo de entrada parecido com \"Nowhere\""},
      {"output", [](FakeHost&) {}, "", "Nowhere", "saída: nenhum dispositivo de saída parecido com \"Nowhere\""},
      {"config",
       [](FakeHost& h) {
         h.default_in =
             std::make_shared<velmora::test::FakeDevice>("m", "Built-in Mic", std::unexpected(std::string("gone")));
       },
       "", "", "microfone: gone"},
      {"open", [](FakeHost& h) { h.build_error = "busy"; }, "", "", "não foi possível abrir o microfone: busy"},
  };
  for (const auto& c : cases) {
    auto host = host_with();
    c.setup(*host);
    auto r = mic_test_echo(app, *host, c.input, c.output);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true)) << c.name;
  }
  // An input that delivers nothing: no rise at all.
  auto host = host_with();
  auto r = mic_test_echo(app, *host, "", "");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->dump(), R"({"output":"Headphones","riseDb":0.0,"verdict":"none"})");
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));
}

TEST_F(MicTest, PlaybackNeedsASpeechTake) {
  auto host = host_with();
  EXPECT_EQ(mic_test_play(app, *host, "").error(), "nothing_recorded");
  {
    std::lock_guard lock(mic_test_slot().mu);
    mic_test_slot().take = MicTestTake{{}, std::vector<std::int16_t>(32000, 300), "Built-in Mic", 48000, false};
  }
  EXPECT_FLOAT_EQ(*mic_test_play(app, *host, ""), 2.0f);
  EXPECT_EQ(mic_test_play(app, *host, "Nowhere").error(),
            "saída: nenhum dispositivo de saída parecido com \"Nowhere\"");
  mic_test_clear();
  EXPECT_EQ(mic_test_play(app, *host, "").error(), "nothing_recorded");
}

TEST(EchoSweep, ShapeOfTheSweep) {
  auto s = echo_sweep();
  ASSERT_EQ(s.size(), 19200u);
  EXPECT_EQ(s.front(), 0);
  for (std::size_t i = s.size() - 4; i < s.size(); ++i) EXPECT_LE(std::abs(s[i]), 200) << i;
  int peak = 0;
  for (auto v : s) peak = std::max(peak, std::abs(int(v)));
  EXPECT_LE(peak, 4633);
  EXPECT_GE(peak, 4600);
  // Rising frequency: zero crossings per 0.1 s grow from start to end.
  auto crossings = [&](std::size_t from) {
    int n = 0;
    for (std::size_t i = from + 1; i < from + 1600; ++i) n += (s[i - 1] < 0) != (s[i] < 0);
    return n;
  };
  EXPECT_NEAR(crossings(1600), 2 * 300 * 0.1 * std::pow(10.0, 0.15 / 1.2), 12);
  EXPECT_GT(crossings(16800), 4 * crossings(1600));
}

// A recording at `rate`: `pre` samples at `quiet` amplitude, then a burst of
// `loud` amplitude for `burst` samples, then quiet again.
std::vector<std::int16_t> recording(std::size_t pre, std::size_t burst, std::size_t after, int quiet, int loud) {
  std::vector<std::int16_t> v;
  for (std::size_t i = 0; i < pre; ++i) v.push_back(static_cast<std::int16_t>(i % 2 ? quiet : -quiet));
  for (std::size_t i = 0; i < burst; ++i) v.push_back(static_cast<std::int16_t>(i % 2 ? loud : -loud));
  for (std::size_t i = 0; i < after; ++i) v.push_back(static_cast<std::int16_t>(i % 2 ? quiet : -quiet));
  return v;
}

TEST(EchoMeasure, WindowsAndVerdictsAt48And44k) {
  const struct {
    std::uint32_t rate;
    int loud;  // against a quiet level of 100
    float rise;
    const char* verdict;
  } cases[] = {
      {48000, 100, 0.0f, "none"},    {48000, 1000, 20.0f, "strong"}, {48000, 200, 6.0206f, "some"},
      {44100, 562, 14.995f, "some"}, {44100, 563, 15.01f, "strong"}, {44100, 197, 5.89f, "none"},
      {44100, 50, 0.0f, "none"},  // quieter during the sweep: never negative
  };
  for (const auto& c : cases) {
    // 0.6 s of pre-roll, then 0.3 s (one window exactly) of echo.
    const std::size_t pre = c.rate * 6 / 10, window = c.rate * 3 / 10;
    auto v = recording(pre, window, c.rate, 100, c.loud);
    auto m = measure_echo(v, c.rate, pre);
    EXPECT_NEAR(m.baseline_db, 20 * std::log10(100.0 / 32768), 0.01) << c.rate;
    EXPECT_NEAR(m.rise_db, c.rise, 0.02) << c.rate << " " << c.loud;
    EXPECT_EQ(m.verdict, c.verdict) << c.rate << " " << c.loud;
  }
  // The first 0.1 s of the pre-roll is left out of the baseline (4800 at 48k,
  // 4410 at 44.1k): a click there changes nothing.
  for (std::uint32_t rate : {48000u, 44100u}) {
    auto v = recording(rate * 6 / 10, rate, rate, 100, 1000);
    for (std::size_t i = 0; i < rate / 10; ++i) v[i] = 30000;
    EXPECT_NEAR(measure_echo(v, rate, rate * 6 / 10).rise_db, 20.0f, 0.01) << rate;
    v[rate / 10] = 30000;  // the first sample that counts
    EXPECT_LT(measure_echo(v, rate, rate * 6 / 10).rise_db, 19.0f) << rate;
  }
  // A tail shorter than one window is measured whole; nothing at all is -180.
  auto shortt = recording(28800, 1000, 0, 100, 1000);
  EXPECT_NEAR(measure_echo(shortt, 48000, 28800).rise_db, 20.0f, 0.01);
  auto nothing = measure_echo({}, 48000, 0);
  EXPECT_EQ(nothing.baseline_db, -180.0f);
  EXPECT_EQ(nothing.peak_db, -180.0f);
  EXPECT_EQ(nothing.verdict, "none");
  // A short pre-roll has no baseline (-180): any sound is a strong rise.
  EXPECT_EQ(measure_echo(recording(4800, 14400, 0, 100, 100), 48000, 4800).verdict, "strong");
}

TEST(EchoVerdict, ThresholdsAreInclusive) {
  EXPECT_STREQ(echo_verdict(15.0f), "strong");
  EXPECT_STREQ(echo_verdict(14.9f), "some");
  EXPECT_STREQ(echo_verdict(6.0f), "some");
  EXPECT_STREQ(echo_verdict(5.9f), "none");
}

TEST(MicTestSlot, ClearEmptiesAndClearingTwiceIsFine) {
  {
    std::lock_guard lock(mic_test_slot().mu);
    mic_test_slot().take = MicTestTake{{1, 2}, {3}, "Built-in", 48000, false};
  }
  mic_test_clear();
  mic_test_clear();
  std::lock_guard lock(mic_test_slot().mu);
  EXPECT_FALSE(mic_test_slot().take.has_value());
}

}  // namespace
