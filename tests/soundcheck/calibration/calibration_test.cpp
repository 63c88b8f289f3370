// Voice calibration on the device layer in memory: the recording and its caps,
// takes and their verdicts, the result, the WAV file read back, playback of a
// take and cancel, with the engine's pause around all of it.
#include "soundcheck/calibration/calibration.hpp"
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "soundcheck/audio_tests/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

using namespace velmora;
using namespace velmora::audio_tests;
using namespace velmora::audio_tests::test;
using namespace velmora::calibration;

namespace {

// A calibration whose device is open at `rate`, put into the slot.
CalibState& put_calibration(std::uint32_t rate, bool stopped = false) {
  // The session goes into the slot directly, without calib_start, so no device is opened and no
  // capture thread runs; samples arrive only when a test calls on_calibration_samples itself.
  auto s = std::make_unique<CalibSession>();
  s->device = "Built-in Mic";
  s->stopped = stopped;
  s->state = std::make_shared<CalibState>(false);
  s->state->rate = rate;
  s->state->take_meter = audio::new_mic_meter(rate);
  s->state->live_meter = audio::new_mic_meter(rate);
  s->state->live_meter.max_blocks = 6250;
  // The reference is taken before the session is moved, because the move leaves s null. It stays
  // good while the session is in the slot, since the session holds the state through a shared_ptr.
  CalibState& st = *s->state;
  std::lock_guard lock(calibration_slot().mu);
  calibration_slot().session = std::move(s);
  return st;
}

void clear_calibration() { cancel_calibration(); }

// A sine whose RMS level is `db` dBFS (a square wave at full scale for db >= 0).
std::vector<std::int16_t> level(double db, double seconds, std::uint32_t rate, double hz = 440.0) {
  // The product is cut to a whole number of samples, so 0 seconds gives an empty vector. The
  // verdict table uses that for a take with no pause at its end.
  std::vector<std::int16_t> v(static_cast<std::size_t>(seconds * rate));
  // A sine's RMS is its peak divided by the square root of two, so the peak is scaled up by that
  // factor. For -20 dB the RMS is 0.1 * 32768 = 3276.8 and the peak about 4634. The loudest sine
  // used here is -20 dB, well within 16 bits.
  const double amp = std::pow(10.0, db / 20.0) * 32768.0 * std::sqrt(2.0);
  for (std::size_t i = 0; i < v.size(); ++i) {
    double s = std::sin(2 * M_PI * hz * double(i) / rate);
    // From 0 dB up the sample takes only the sign of the sine, so each one sits at plus or minus
    // 32767, which is what the clipping cases need.
    v[i] = db >= 0 ? (s >= 0 ? 32767 : -32767) : static_cast<std::int16_t>(std::lround(amp * s));
  }
  return v;
}

class Calibration : public ::testing::Test {
 protected:
  void TearDown() override {
    // The slot and the cap scale are shared by the whole process. Without this reset, a test that
    // shrinks the caps would shorten the recordings of the tests that run after it.
    clear_calibration();
    set_calibration_cap_scale(1.0);
  }
  // Hands the samples to the calibration in 10 ms buffers, with the capture
  // clock advancing as the audio would.
  void feed(CalibState& st, const std::vector<std::int16_t>& s) {
    // At 16 kHz this is 160 samples. The minimum of 1 keeps the loop moving for a rate below 100,
    // where the division gives 0.
    const std::size_t step = std::max<std::uint32_t>(st.rate / 100, 1);
    for (std::size_t i = 0; i < s.size(); i += step) {
      // The last buffer is shorter when the samples are not a whole number of steps.
      auto n = std::min(step, s.size() - i);
      // The time handed over is that of the buffer's first sample, so the clock is advanced only
      // afterwards.
      on_calibration_samples(st, std::span<const std::int16_t>(s).subspan(i, n), t_);
      t_ += double(n) / st.rate;
    }
  }
  // One phrase: quiet, speech, quiet.
  ojson take(CalibState& st, std::uint32_t idx, double noise_db, double voice_db, bool forced = false,
             double tail_s = 0.5) {
    // The quiet parts use a 1000 Hz tone and the speech the default 440 Hz. With the default tail
    // the phrase is 0.5 + 2.0 + 0.5 = 3 s long, and an unforced end then takes the last half
    // second off.
    EXPECT_TRUE(calib_begin(idx).has_value());
    feed(st, level(noise_db, 0.5, st.rate, 1000));
    feed(st, level(voice_db, 2.0, st.rate));
    feed(st, level(noise_db, tail_s, st.rate, 1000));
    auto r = calib_end(idx, forced);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : ojson();
  }
  // The capture clock of one test. It starts at 0 with each new fixture object and keeps rising
  // through all feeds of that test, even when a loop puts a new calibration in the slot.
  double t_ = 0.0;
};

TEST_F(Calibration, CommandsWithoutACalibration) {
  EXPECT_EQ(calib_begin(0).error(), "not_started");
  EXPECT_EQ(calib_end(0, false).error(), "not_started");
  EXPECT_EQ(calib_drop(0).error(), "not_started");
  EXPECT_EQ(calib_status().error(), "not_started");
  EXPECT_EQ(calib_wav().error(), "not_started");
  velmora::test::RecordingApp app;
  EngineRecord engine(app);
  // The engine is paused first so that the resume is visible: without this, the flags after a
  // refused stop would prove nothing.
  pause_engine_audio(app, true, true);
  // Stopping nothing still gives a paused engine its audio back; so does cancel.
  EXPECT_EQ(calib_stop(app).error(), "not_started");
  // Across these tests the flags read (true, true, false) when the engine is paused with its
  // microphone path silenced, (false, true, false) when it is paused without that, and (false,
  // false, true) once it has been resumed.
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));
  pause_engine_audio(app, true, true);
  calib_cancel(app);
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));
  auto host = host_with();
  // A refused playback must not leave the engine paused either, so the flags are the same as after
  // the cancel.
  EXPECT_EQ(calib_play(app, *host, 0).error(), "not_started");
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));
}

TEST_F(Calibration, VerdictsFollowTheirRulesInOrder) {
  // 16 kHz has no voice detector: speech is found by level.
  const struct {
    const char* name;
    // Levels in dBFS. The voice level and its distance from the noise are judged apart: -50 over
    // -85 is 35 dB clear of the noise and still "low", while -25 over -40 is loud enough but only
    // 15 dB clear and gives "noise".
    double noise, voice;
    // Being forced is not enough for "cutEnd". The two forced cases differ only in the tail: with
    // 0.0 s the speech runs up to the end and the take is cut off, with 0.5 s of quiet it is
    // "good".
    bool forced;
    double tail;
    const char* verdict;
  } cases[] = {
      {"clear speech", -70, -20, false, 0.5, "good"},
      {"only quiet", -70, -70, false, 0.5, "none"},
      {"clipping", -70, 0, false, 0.5, "hot"},
      {"too quiet", -85, -50, false, 0.5, "low"},
      {"noisy room", -40, -25, false, 0.5, "noise"},
      {"cut off while speaking", -70, -20, true, 0.0, "cutEnd"},
      {"skipped after a pause", -70, -20, true, 0.5, "good"},
  };
  for (const auto& c : cases) {
    // Each case replaces the session in the slot, so takes and meters of the case before cannot
    // affect the verdict.
    CalibState& st = put_calibration(16000);
    auto r = take(st, 3, c.noise, c.voice, c.forced, c.tail);
    EXPECT_EQ(r["verdict"], c.verdict) << c.name << " " << r.dump();
    if (std::string(c.verdict) == "none") {
      EXPECT_EQ(r["speechS"], 0.0);
      // With no speech found there is no voice level to measure, and -90 is reported, the same
      // figure calib_status gives before its first period.
      EXPECT_EQ(r["voiceDb"], -90.0);
    }
  }
}

TEST_F(Calibration, ATakeReportsItsFiguresInTheirOrder) {
  CalibState& st = put_calibration(16000);
  auto r = take(st, 7, -70, -20);
  // The keys are collected by iteration and compared as a list, so a change of order fails as well
  // as a missing or renamed key.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"idx", "durationS", "speechS", "voiceDb", "noiseDb", "verdict", "blocksDb"}));
  EXPECT_EQ(r["idx"], 7);
  EXPECT_NEAR(r["durationS"].get<double>(), 2.5, 0.02);  // 3 s less the half second of pause
  EXPECT_NEAR(r["speechS"].get<double>(), 2.0, 0.06);
  EXPECT_NEAR(r["voiceDb"].get<double>(), -20.0, 0.5);
  EXPECT_NEAR(r["noiseDb"].get<double>(), -70.0, 0.5);
  // 25 levels for 2.5 s is one per 0.1 s. The tolerance of one allows for a period that is
  // incomplete at the cut.
  EXPECT_NEAR(double(r["blocksDb"].size()), 25.0, 1.0);  // cut to the kept 2.5 s
  std::lock_guard lock(st.mu);
  // 2.5 s * 16000 = 40000: the samples are trimmed along with the reported duration.
  EXPECT_EQ(st.takes.at(7).samples.size(), 40000u);
}

TEST_F(Calibration, EndTrimKeepsShortTakesWhole) {
  const struct {
    std::uint32_t rate;
    double seconds;
    bool forced;
    // An unforced end drops the last 0.5 s: 144000 - 24000 = 120000 at 48 kHz, and 19200 - 8000 =
    // 11200 for 1.2 s at 16 kHz. Takes of 1.0 s and 0.8 s stay whole, so the trim sets in
    // somewhere above one second. A forced end keeps all 144000.
    std::size_t kept;
  } cases[] = {
      {48000, 3.0, false, 120000}, {48000, 3.0, true, 144000}, {48000, 1.0, false, 48000},
      {44100, 0.8, false, 35280},  {16000, 1.2, false, 11200},
  };
  for (const auto& c : cases) {
    CalibState& st = put_calibration(c.rate);
    ASSERT_TRUE(calib_begin(1).has_value());
    // The tone has no pause in it, so the cut measured here goes by time and not by finding quiet
    // at the end.
    feed(st, level(-30, c.seconds, c.rate));
    auto r = calib_end(1, c.forced);
    ASSERT_TRUE(r.has_value());
    std::lock_guard lock(st.mu);
    EXPECT_EQ(st.takes.at(1).samples.size(), c.kept) << c.rate << " " << c.seconds;
    // The duration must follow from the kept samples and not from what was fed. It is compared as
    // float, with the few last-place steps of rounding that EXPECT_FLOAT_EQ allows.
    EXPECT_FLOAT_EQ(r->at("durationS").get<float>(), float(c.kept) / float(c.rate));
  }
}

TEST_F(Calibration, EndingDroppingAndRecordingAgain) {
  CalibState& st = put_calibration(16000);
  EXPECT_EQ(calib_end(0, false).error(), "not_open");
  take(st, 0, -70, -20);
  EXPECT_EQ(calib_end(0, false).error(), "not_open");  // already closed

  // Re-recording phrase 0: drop, record again; only the new take stays.
  ASSERT_TRUE(calib_drop(0).has_value());
  {
    // The lock lives in its own block so that it is released before the next calibration call,
    // which works on the same state.
    std::lock_guard lock(st.mu);
    EXPECT_TRUE(st.takes.empty());
  }
  // This take is deliberately a bad one. Its "none" verdict can then be told apart from the "good"
  // of the take that replaces it under the same index.
  take(st, 0, -70, -70);
  {
    std::lock_guard lock(st.mu);
    EXPECT_EQ(st.takes.at(0).verdict, "none");
  }
  take(st, 0, -70, -20);  // the same index again replaces it
  {
    std::lock_guard lock(st.mu);
    EXPECT_EQ(st.takes.size(), 1u);
    EXPECT_EQ(st.takes.at(0).verdict, "good");
  }

  // A new take while one is open drops the open one unjudged; dropping the
  // open take closes it.
  ASSERT_TRUE(calib_begin(1).has_value());
  feed(st, level(-20, 1.0, 16000));
  ASSERT_TRUE(calib_begin(2).has_value());
  // Phrase 2 is open at this point, so the index given must match the open take; it is not enough
  // that some take is open.
  EXPECT_EQ(calib_end(1, false).error(), "not_open");
  ASSERT_TRUE(calib_drop(2).has_value());
  EXPECT_EQ(calib_end(2, false).error(), "not_open");

  // Between takes nothing is kept.
  feed(st, level(-20, 1.0, 16000));
  std::lock_guard lock(st.mu);
  EXPECT_TRUE(st.samples.empty());
  EXPECT_TRUE(st.blocks_db.empty());
  EXPECT_EQ(st.takes.size(), 1u);
}

TEST_F(Calibration, CapsKeepTheRecordingAndATakeBounded) {
  // The scale shortens the real limits of 125 s and 30 s so that the test needs only seconds of
  // audio. At 16 kHz they become 20000 and 4800 samples.
  set_calibration_cap_scale(0.01);  // 1.25 s without takes, 0.3 s per take
  CalibState& st = put_calibration(16000);
  feed(st, level(-30, 3.0, 16000));
  {
    std::lock_guard lock(st.mu);
    // The recording may pass the cap by part of a buffer, because buffers are not split at it.
    // With 160 samples per buffer the size stays below 20160, although 48000 were fed.
    EXPECT_GE(st.samples.size(), 20000u);
    EXPECT_LT(st.samples.size(), 20000u + 160u);   // less than one more buffer
    // 3 s in 150 blocks is one per 20 ms, so the live level still moves after the samples have
    // stopped being kept.
    EXPECT_EQ(st.live_meter.blocks.size(), 150u);  // the live meter goes on
  }
  auto s = calib_status();
  // Reaching the cap ends "recording" without any call to calib_stop.
  EXPECT_EQ(s->at("recording"), false);

  // Beginning a take also empties the buffer that was full: below it holds about 4800 samples, not
  // the 20000 from before.
  ASSERT_TRUE(calib_begin(0).has_value());
  EXPECT_EQ(calib_status()->at("recording"), true);  // takes have their own cap
  feed(st, level(-30, 1.0, 16000));
  {
    std::lock_guard lock(st.mu);
    EXPECT_GE(st.samples.size(), 4800u);
    EXPECT_LT(st.samples.size(), 4800u + 160u);
  }
}

TEST_F(Calibration, ClippedPeriodsAreMarkedInTheBlockLevels) {
  CalibState& st = put_calibration(16000);
  ASSERT_TRUE(calib_begin(0).has_value());
  feed(st, level(-30, 0.5, 16000));
  feed(st, level(0, 0.3, 16000));
  feed(st, level(-30, 0.5, 16000));
  // Forced, so that the end trim does not shorten the list of block levels.
  auto r = calib_end(0, true);
  ASSERT_TRUE(r.has_value());
  int clipped = 0;
  for (auto& b : r->at("blocksDb")) {
    // 1.0 marks a clipped period. It cannot be mistaken for a level, as the other entries must all
    // lie below 0.
    if (b.get<double>() == 1.0) ++clipped;
    else EXPECT_LT(b.get<double>(), 0.0);
  }
  // 0.3 s at full scale fills three periods of 0.1 s. One more or less is allowed, since the loud
  // part need not line up with the periods.
  EXPECT_GE(clipped, 2);
  EXPECT_LE(clipped, 4);
}

// The WAV file read back.
struct Wav {
  // The header fields at their fixed places, with the four tags joined into one string so that a
  // single comparison checks them all.
  std::uint32_t riff_size, fmt_size, rate, byte_rate, data_size;
  std::uint16_t format, channels, align, bits;
  std::vector<std::int16_t> samples;
  std::string tags;
};
// Expects the plain 44-byte header with "data" at byte 36, and at least that many bytes: the
// offsets are read without a length check.
Wav read_wav(const std::vector<unsigned char>& b) {
  Wav w{};
  auto u32 = [&](std::size_t at) {
    // WAV numbers are little-endian. Putting them together byte by byte keeps the reader
    // independent of the machine's own byte order.
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  };
  auto u16 = [&](std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); };
  w.tags = std::string(b.begin(), b.begin() + 4) + std::string(b.begin() + 8, b.begin() + 16) +
           std::string(b.begin() + 36, b.begin() + 40);
  w.riff_size = u32(4);
  w.fmt_size = u32(16);
  w.format = u16(20);
  w.channels = u16(22);
  w.rate = u32(24);
  w.byte_rate = u32(28);
  w.align = u16(32);
  w.bits = u16(34);
  w.data_size = u32(40);
  // Samples start right after the header. A file of exactly 44 bytes gives none, and an odd last
  // byte would be left out.
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) w.samples.push_back(static_cast<std::int16_t>(u16(i)));
  return w;
}

TEST_F(Calibration, ResultAndWavJoinTheGoodTakesWithGaps) {
  velmora::test::RecordingApp app;
  CalibState& st = put_calibration(48000);
  {
    std::lock_guard lock(st.mu);
    // Marks the recording as made of takes, so the result is built from the good ones in place of
    // the whole recording.
    st.take_mode = true;
    // Each take holds one constant value, so its place in the joined file can be recognised. 96000
    // samples at 48 kHz are 2 s. Take 1 has the verdict "noise", and its value 5 must not turn up
    // in the file.
    st.takes[0] = CalibTake{0, std::vector<std::int16_t>(96000, 1000), "good", {}, 2, 1.5f, -20, -70};
    st.takes[1] = CalibTake{1, std::vector<std::int16_t>(96000, 5), "noise", {}, 2, 1.5f, -20, -30};
    st.takes[2] = CalibTake{2, std::vector<std::int16_t>(96000, -2000), "good", {}, 2, 1.25f, -20, -70};
    st.takes[3] = CalibTake{3, std::vector<std::int16_t>(96000, 3000), "good", {}, 2, 1.0f, -20, -70};
  }
  // The file can be had only after the calibration has been stopped.
  EXPECT_EQ(calib_wav().error(), "still_recording");
  auto r = calib_stop(app);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->at("device"), "Built-in Mic");
  EXPECT_FLOAT_EQ(r->at("durationS").get<float>(), 6.6f);  // three 2 s takes and two 0.3 s gaps
  // 1.5 + 1.25 + 1.0 from takes 0, 2 and 3; the 1.5 s of the rejected take are left out.
  EXPECT_FLOAT_EQ(r->at("speechS").get<float>(), 3.75f);
  EXPECT_EQ(r->at("reading"), nullptr);
  EXPECT_EQ(calib_stop(app)->at("durationS"), r->at("durationS"));  // again, the same
  // A stopped calibration stays in the slot for its result and file, so the refusal is "stopped"
  // and not "not_started".
  EXPECT_EQ(calib_begin(4).error(), "stopped");
  EXPECT_EQ(calib_status()->at("recording"), false);

  auto bytes = calib_wav();
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  Wav w = read_wav(*bytes);
  EXPECT_EQ(w.tags, "RIFFWAVEfmt data");
  EXPECT_EQ(w.fmt_size, 16u);
  EXPECT_EQ(w.format, 1);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.rate, 24000u);
  // 24000 samples a second * 2 bytes * 1 channel.
  EXPECT_EQ(w.byte_rate, 48000u);
  EXPECT_EQ(w.align, 2);
  EXPECT_EQ(w.bits, 16);
  // Halving the rate turns 96000 samples into 48000, and a gap of 0.3 s is 0.3 * 24000 = 7200
  // zeros.
  const std::size_t take = 48000, gap = 7200;  // at 24 kHz
  // This has to be an ASSERT: the ranges checked below would run past the end of a shorter vector.
  ASSERT_EQ(w.samples.size(), 3 * take + 2 * gap);
  EXPECT_EQ(w.data_size, 2 * w.samples.size());
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes.
  EXPECT_EQ(w.riff_size, 36 + w.data_size);
  EXPECT_EQ(bytes->size(), 44 + w.data_size);
  auto all = [&](std::size_t from, std::size_t n, std::int16_t v) {
    return std::all_of(w.samples.begin() + std::ptrdiff_t(from), w.samples.begin() + std::ptrdiff_t(from + n),
                       [v](auto s) { return s == v; });
  };
  // Exact equality works because a constant stays constant when the rate is halved. It also shows
  // that no take is blurred into the gap beside it.
  EXPECT_TRUE(all(0, take, 1000));
  EXPECT_TRUE(all(take, gap, 0));
  EXPECT_TRUE(all(take + gap, take, -2000));
  EXPECT_TRUE(all(2 * take + gap, gap, 0));
  EXPECT_TRUE(all(2 * take + 2 * gap, take, 3000));
}

TEST_F(Calibration, WithoutTakesTheWholeRecordingIsTheResult) {
  velmora::test::RecordingApp app;
  CalibState& st = put_calibration(48000);
  feed(st, level(-30, 10.0, 48000));
  auto r = calib_stop(app);
  ASSERT_TRUE(r.has_value());
  // Stopping takes nothing off the end, unlike the end of a single take.
  EXPECT_FLOAT_EQ(r->at("durationS").get<float>(), 10.0f);
  auto w = read_wav(*calib_wav());
  EXPECT_EQ(w.samples.size(), 240000u);

  // Takes that all failed export a header alone.
  CalibState& st2 = put_calibration(48000);
  {
    std::lock_guard lock(st2.mu);
    // With take mode set, having no good take gives an empty result; it does not fall back to the
    // whole recording.
    st2.take_mode = true;
    st2.takes[0] = CalibTake{0, std::vector<std::int16_t>(100, 1), "hot", {}, 1, 1, -3, -70};
  }
  r = calib_stop(app);
  EXPECT_EQ(r->at("durationS"), 0.0);
  EXPECT_EQ(r->at("speechS"), 0.0);
  EXPECT_EQ(calib_wav()->size(), 44u);
}

TEST_F(Calibration, PlayingATakePausesAndRestoresTheEngineByState) {
  velmora::test::RecordingApp app;
  EngineRecord engine(app);
  auto host = host_with();
  CalibState& st = put_calibration(48000);
  {
    std::lock_guard lock(st.mu);
    st.takes[0] = CalibTake{0, std::vector<std::int16_t>(96000, 1000), "good", {}, 2, 1, -20, -70};
  }
  pause_engine_audio(app, true, false);  // as calib_start left it
  // Even a refused playback settles the engine. The pause before it left the microphone path
  // alone, and the flags below must still show the engine paused, as the calibration goes on.
  EXPECT_EQ(calib_play(app, *host, 7).error(), "no_take");
  // Still recording: paused afterwards, the microphone path no longer silenced.
  EXPECT_EQ(engine.flags(), std::make_tuple(false, true, false));
  auto played = calib_play(app, *host, 0);
  ASSERT_TRUE(played.has_value()) << played.error();
  EXPECT_FLOAT_EQ(*played, 2.0f);  // 96000 samples at 48 kHz are 32000 at 16 kHz
  EXPECT_EQ(engine.flags(), std::make_tuple(false, true, false));

  ASSERT_TRUE(calib_stop(app).has_value());
  // calib_stop has already resumed the engine, so it is paused again here; otherwise the flags
  // below could not show that playback resumes it by itself.
  pause_engine_audio(app, true, true);
  EXPECT_FLOAT_EQ(*calib_play(app, *host, 0), 2.0f);
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));  // stopped: fully resumed
}

TEST_F(Calibration, StartOpensThePickedMicrophoneAndReplacesAnEarlierOne) {
  velmora::test::RecordingApp app;
  auto host = host_with<FakeHost>({2, 44100, audio::SampleFormat::I16});
  // 882 interleaved values are 441 stereo frames, 10 ms at 44.1 kHz. Both channels hold 1000, so
  // the mix is 1000 too.
  host->next_i16 = {std::vector<std::int16_t>(882, 1000)};
  auto r = calib_start(app, host, false, true);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The text is compared whole, which fixes the order of the keys as well as their values.
  EXPECT_EQ(r->dump(), R"({"device":"Built-in Mic","raw":false,"engineRunning":false})");
  // Holding the first state keeps its memory in use, so the later pointer comparison cannot be
  // fooled by a new state at the same address.
  std::shared_ptr<CalibState> first;
  {
    std::lock_guard lock(calibration_slot().mu);
    first = calibration_slot().session->state;
    EXPECT_TRUE(calibration_slot().session->capture.joinable());
  }
  {
    std::lock_guard lock(first->mu);
    EXPECT_EQ(first->rate, 44100u);
    EXPECT_FALSE(first->raw);                // no raw capture here, even when the setting asks
    // There is no waiting before this check, so the first buffer must have arrived by the time
    // calib_start returns.
    EXPECT_EQ(first->samples.size(), 441u);  // the stereo buffer, mixed down
    EXPECT_EQ(first->samples[0], 1000);
    EXPECT_EQ(first->live_meter.detector, nullptr);  // 44.1 kHz: speech by level
  }
  EXPECT_EQ(threads_named("vt-calib"), 1);
  // Phrase 0 is left open on purpose: the second start has to discard a calibration in the middle
  // of a take.
  ASSERT_TRUE(calib_begin(0).has_value());
  ASSERT_TRUE(calib_start(app, host, false, false).has_value());
  EXPECT_EQ(threads_named("vt-calib"), 1);  // the first one's capture has ended
  {
    std::lock_guard lock(calibration_slot().mu);
    EXPECT_NE(calibration_slot().session->state, first);
    EXPECT_TRUE(calibration_slot().session->state->takes.empty());
    EXPECT_FALSE(calibration_slot().session->state->take_mode);
  }
  calib_cancel(app);
  EXPECT_EQ(threads_named("vt-calib"), 0);
}

TEST_F(Calibration, FailedStartsLeaveNoCalibrationAndResumeTheEngine) {
  velmora::test::RecordingApp app;
  EngineRecord engine(app);
  const struct {
    const char* name;
    // Changes the prepared host so that the start fails at one particular stage: an unusable
    // sample format, an error on opening, or no capture configuration.
    std::function<void(FakeHost&)> setup;
    std::string error;
  } cases[] = {
      {"format",
       [](FakeHost& h) {
         h.default_in = dev("Built-in Mic", {1, 8000, audio::SampleFormat::U8});
         h.inputs = std::vector<audio::DevicePtr>{h.default_in};
       },
       "formato não suportado: U8"},
      {"open", [](FakeHost& h) { h.build_error = "busy"; }, "não foi possível abrir o microfone: busy"},
      {"config",
       [](FakeHost& h) {
         h.default_in =
             std::make_shared<velmora::test::FakeDevice>("m", "Built-in Mic", std::unexpected(std::string("gone")));
         h.inputs = std::vector<audio::DevicePtr>{h.default_in};
       },
       "sem configuração de captura padrão: gone"},
  };
  for (const auto& c : cases) {
    auto host = host_with<FakeHost>();
    c.setup(*host);
    auto r = calib_start(app, host, true, false);
    ASSERT_FALSE(r.has_value()) << c.name;
    // The device's own message follows the colon, so the reason reaches the user.
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(calib_status().error(), "not_started") << c.name;
    EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true)) << c.name;
  }
  // This host is used as constructed, without host_with. Only the start of the error is checked,
  // as the rest depends on the host.
  auto none = std::make_shared<FakeHost>();
  auto r = calib_start(app, none, false, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("microfone: ")) << r.error();

  // A successful start with an engine keeps it paused (the microphone path
  // too when asked) until the calibration ends.
  ASSERT_TRUE(calib_start(app, host_with<FakeHost>(), true, false)->at("engineRunning").get<bool>());
  EXPECT_EQ(engine.flags(), std::make_tuple(true, true, false));
  calib_cancel(app);
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));
  EXPECT_EQ(calib_status().error(), "not_started");
}

// A microphone that does not answer within 5 s: the start fails, the engine
// resumes, and the microphone is closed when it answers after all.
TEST_F(Calibration, AMicrophoneSilentForFiveSecondsFailsTheStart) {
  velmora::test::RecordingApp app;
  EngineRecord engine(app);
  // The hook below refers to these locals from the capture thread, so the test has to release it
  // and see the microphone closed before they go out of scope.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, opening = false;
  auto host = host_with<FakeHost>();
  host->on_build_input = [&] {
    std::unique_lock lock(mu);
    // Tells the wait below that the device is now held in its open, then blocks until the test
    // releases it.
    opening = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::vector<std::chrono::milliseconds> waited;
  // Stands in for the real wait, so the test need not spend five seconds. Like a condition wait,
  // it gives up the caller's lock while it waits and holds it again before it asks for the answer
  // and returns.
  set_calibration_answer_wait([&](std::unique_lock<std::mutex>& lock, std::condition_variable&,
                                  std::chrono::milliseconds limit, const std::function<bool()>& answered) {
    // The clock runs to the limit only once the device is stuck in its open.
    lock.unlock();
    {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return opening; });
    }
    lock.lock();
    waited.push_back(limit);
    EXPECT_FALSE(answered());
  });
  auto r = calib_start(app, host, true, false);
  // The wait hook is set for the whole process and refers to this test's locals, so it is cleared
  // as soon as the start has returned.
  set_calibration_answer_wait(nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "o microfone não respondeu");
  // One entry means the limit was waited for once, with no second try.
  EXPECT_EQ(waited, std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
  EXPECT_EQ(calib_status().error(), "not_started");
  EXPECT_EQ(engine.flags(), std::make_tuple(false, false, true));

  // The late answer finds nobody: the capture closes the microphone itself.
  {
    // The flag is set under the mutex so that the blocked open cannot check it and then miss the
    // notification.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The close happens on the capture thread after the start has given up, so it is polled for. The
  // 20 s bound only keeps a failure from hanging the run.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto closed = [&] { return host->closed_inputs->load() == 1; };
  while (!closed() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(closed());
  EXPECT_EQ(calib_status().error(), "not_started");
}

TEST_F(Calibration, StatusBeforeTheFirstPeriod) {
  put_calibration(48000);
  auto s = *calib_status();
  EXPECT_EQ(s["levelDb"], -90.0);
  // The -90 dB floor as an amplitude times 2.2: 0.0000316 * 2.2 = 0.0000696.
  EXPECT_NEAR(s["level"].get<double>(), 0.0000696, 1e-7);
}

}  // namespace
