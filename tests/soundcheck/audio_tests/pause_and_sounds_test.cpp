// The pause that keeps a running translation quiet during a test, the preview
// hold, the test sounds and the playback of test audio on an output.
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velmora;
using namespace velmora::audio_tests;
using namespace velmora::audio_tests::test;

namespace {

TEST(TestPause, WithoutAnEngineNothingIsPausedOrResumed) {
  velmora::test::RecordingApp app;
  // The result says whether the slot holds an engine to act on, so with an empty slot even a
  // request to silence both paths gives false.
  EXPECT_FALSE(pause_engine_audio(app, true, true));
  TestPause p(app);
  EXPECT_FALSE(p.paused());
}

TEST(TestPause, SilencesBothPathsDropsTheVoiceAndRestoresOnEveryWayOut) {
  velmora::test::RecordingApp app;
  EngineRecord engine(app);
  const std::vector<std::int16_t> voice(1600, 1000);
  // Queued beforehand so that the zero count inside the pause shows the waiting voice was dropped,
  // not that there never was one.
  audio::append_samples(*engine.run().voice, voice);
  {
    TestPause p(app);
    EXPECT_TRUE(p.paused());
    EXPECT_EQ(engine.flags(), std::make_tuple(true, true, false));
    EXPECT_EQ(audio::queued_samples(*engine.run().voice), 0u);
  }
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));

  // A test that fails half-way still gives the engine back.
  auto failing = [&]() -> std::expected<void, std::string> {
    // The throw unwinds through this object, and its destructor gives the engine back.
    // EXPECT_THROW catches the exception, so the flags can be read afterwards.
    TestPause p(app);
    throw std::runtime_error("device vanished");
  };
  EXPECT_THROW((void)failing(), std::runtime_error);
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));
}

TEST(TestPause, CalibrationMayKeepTheMicrophonePath) {
  velmora::test::RecordingApp app;
  EngineRecord engine(app);
  const struct {
    bool pause, silence_mic;
    std::tuple<bool, bool, bool> want;
  } cases[] = {
      {true, true, {true, true, false}},
      {true, false, {false, true, false}},
      {false, true, {false, false, true}},
      {false, false, {false, false, true}},
  };
  // The rows share one engine, so each starts from the flags the row before it left. The second
  // must release the microphone that the first silenced, and the third must release the call path
  // and enable the voice again. The third also shows that silence_mic has no effect when pause is
  // false.
  for (const auto& c : cases) {
    EXPECT_TRUE(pause_engine_audio(app, c.pause, c.silence_mic));
    EXPECT_EQ(engine.flags(), c.want) << c.pause << c.silence_mic;
  }
}

TEST(PreviewHold, ReachesBothCapturePathsOnlyWhileAnEngineRuns) {
  velmora::test::RecordingApp app;
  EXPECT_FALSE(set_preview_hold(app, true));
  {
    EngineRecord engine(app);
    EXPECT_TRUE(set_preview_hold(app, true));
    EXPECT_TRUE(engine.run().mic_flags->preview_hold.load());
    EXPECT_TRUE(engine.run().call_flags->preview_hold.load());
    EXPECT_TRUE(set_preview_hold(app, false));
    EXPECT_FALSE(engine.run().mic_flags->preview_hold.load());
    EXPECT_FALSE(engine.run().call_flags->preview_hold.load());
  }
  // Nothing is kept for a later engine.
  EXPECT_FALSE(set_preview_hold(app, true));
  // The first record emptied the slot when its scope ended; this one brings new capture flags,
  // which must not inherit the refused hold.
  EngineRecord later(app);
  EXPECT_FALSE(later.run().mic_flags->preview_hold.load());
}

TEST(TestChime, ThreeDecayingTonesOfTheirOwnLength) {
  auto c = test_chime();
  // Three tones of 4480 samples, each 0.28 s at 16 kHz.
  ASSERT_EQ(c.size(), 13440u);
  const double freqs[] = {523.25, 659.25, 783.99};
  for (int tone = 0; tone < 3; ++tone) {
    auto part = std::span<const std::int16_t>(c).subspan(static_cast<std::size_t>(tone) * 4480, 4480);
    EXPECT_EQ(part[0], 0) << tone;
    // The tone's own frequency dominates its first 100 ms.
    auto head = part.first(1600);
    for (int other = 0; other < 3; ++other) {
      if (other == tone) continue;
      // Goertzel filter: the signal power at one frequency, taken from the last two states of the
      // recurrence. Being power, a factor of 100 means ten times the amplitude.
      auto goertzel = [&](double hz) {
        const double w = 2 * M_PI * hz / 16000, k = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (auto v : head) {
          double s0 = v + k * s1 - s2;
          s2 = s1;
          s1 = s0;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
      };
      EXPECT_GT(goertzel(freqs[tone]), 100 * goertzel(freqs[other])) << tone << " vs " << other;
    }
  }
  // The comparison ignores sign but the element keeps it, so a negative peak needs abs again
  // below.
  auto peak = *std::max_element(c.begin(), c.end(), [](auto a, auto b) { return std::abs(a) < std::abs(b); });
  EXPECT_LT(std::abs(peak), static_cast<int>(0.22 * 32767));
  EXPECT_GT(std::abs(peak), static_cast<int>(0.15 * 32767));
}

TEST(PlayTake, PlaysOnTheNamedOrDefaultOutputAndAnswersTheNominalLength) {
  auto host = host_with();
  auto other = dev("USB Speakers", {2, 44100, audio::SampleFormat::I16});
  host->outputs = std::vector<audio::DevicePtr>{host->default_out, other};
  const std::vector<std::int16_t> two_s(32000, 500);
  const struct {
    const char* name;
    std::expected<float, std::string> want;
  } cases[] = {
      {"", 2.0f},
      {"   ", 2.0f},
      {"USB Speakers", 2.0f},
      {"Nowhere", std::unexpected(std::string("saída: nenhum dispositivo de saída parecido com \"Nowhere\""))},
  };
  // The length comes from the take, 32000 samples / 16000 = 2.0 s, whatever the output's rate and
  // however fast the fake stream drains. A name of blanks selects the default output.
  for (const auto& c : cases) EXPECT_EQ(play_take_on_output(*host, c.name, two_s), c.want) << c.name;
  // Three names open a stream; "Nowhere" fails before any is built.
  EXPECT_EQ(host->outputs_opened.load(), 3);

  EXPECT_EQ(play_take_on_output(*host, "", {}), std::unexpected(std::string("nothing_recorded")));
  EXPECT_EQ(host->outputs_opened.load(), 3);  // no device touched
  host->build_error = "busy";
  EXPECT_EQ(play_take_on_output(*host, "", two_s),
            std::unexpected(std::string("não foi possível abrir a saída: busy")));
  // A fresh host, because the first one now refuses to open. 13440 samples / 16000 = 0.84 s.
  EXPECT_NEAR(*play_test_sound(*host_with()), 0.84f, 1e-6);
}

}  // namespace
