// The calibration's live status, as the views poll it through their inline
// command.
#include <gtest/gtest.h>

#include "base/common/json.hpp"
#include "soundcheck/calibration/calibration.hpp"

#include <cmath>

using namespace velmora;
using namespace velmora::calibration;

namespace {

class CalibStatus : public ::testing::Test {
 protected:
  void TearDown() override {
    std::lock_guard lock(calibration_slot().mu);
    calibration_slot().session.reset();
  }
  // A calibration whose device is open at `rate` and holds `seconds` of samples.
  CalibState& start(std::uint32_t rate, double seconds) {
    auto s = std::make_unique<CalibSession>();
    s->device = "Built-in";
    s->state = std::make_shared<CalibState>(false);
    s->state->rate = rate;
    // The samples are all zero: the elapsed time depends on how many there are, not on what they
    // contain. 16000 * 124.9 gives 1998400 samples, just short of the limit.
    s->state->samples.resize(static_cast<std::size_t>(rate * seconds));
    CalibState& st = *s->state;
    std::lock_guard lock(calibration_slot().mu);
    calibration_slot().session = std::move(s);
    return st;
  }
  ojson status() {
    auto s = calib_status();
    EXPECT_TRUE(s.has_value());
    return s ? *s : ojson();
  }
};

TEST_F(CalibStatus, NotStartedWithoutACalibration) {
  auto s = calib_status();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "not_started");
}

TEST_F(CalibStatus, RecordingFollowsStopTakesAndTheUntimedLimit) {
  const struct {
    const char* name;
    double seconds;
    // The limit counts as reached at exactly 125.0 s, and it applies only without takes: 200 s in
    // take mode still records. A stop ends the recording whatever the length.
    bool take_mode, stopped, expect;
  } cases[] = {
      {"fresh", 1.0, false, false, true},
      {"just under the limit", 124.9, false, false, true},
      {"at the limit without takes", 125.0, false, false, false},
      {"long take", 200.0, true, false, true},
      {"stopped", 1.0, true, true, false},
  };
  for (const auto& c : cases) {
    CalibState& st = start(16000, c.seconds);
    st.take_mode = c.take_mode;
    if (c.stopped) calibration_slot().session->stopped = true;
    auto s = status();
    EXPECT_EQ(s["recording"], c.expect) << c.name;
    // The time comes from samples divided by rate, so it is exact here although hardly any real
    // time has passed.
    EXPECT_NEAR(s["elapsedS"].get<double>(), c.seconds, 1e-3) << c.name;
  }
}

TEST_F(CalibStatus, ElapsedFromTheClockUntilTheRateIsKnown) {
  start(0, 0);
  // The start is moved back by 3 s in place of sleeping. With a rate of 0 there is no sample count
  // to divide, and the clock has to serve. The loose upper bound leaves room for a slow machine.
  calibration_slot().session->started = std::chrono::steady_clock::now() - std::chrono::seconds(3);
  auto s = status();
  EXPECT_GE(s["elapsedS"].get<double>(), 3.0);
  EXPECT_LT(s["elapsedS"].get<double>(), 60.0);
  EXPECT_EQ(s["recording"], true);
}

TEST_F(CalibStatus, LevelComesFromThePeakAndKeysKeepTheirOrder) {
  CalibState& st = start(48000, 0.5);
  auto s = status();  // before the first 0.1 s period: the window's initial values
  EXPECT_EQ(s["levelDb"], -90.0);
  EXPECT_EQ(s["peakDb"], -90.0);
  EXPECT_EQ(s["clip"], false);
  // The level is the peak as an amplitude times 2.2, limited to 1. So -20 dB gives 0.1 * 2.2 =
  // 0.22, while -6 dB gives about 1.10 and is cut to 1.0.
  EXPECT_NEAR(s["level"].get<double>(), std::pow(10.0, -4.5) * 2.2, 1e-9);
  EXPECT_EQ(s["reading"], nullptr);  // nothing measured yet

  const struct {
    float peak;
    double level;
  } levels[] = {{0.0f, 1.0}, {-20.0f, 0.22}, {-6.0f, 1.0}, {-40.0f, 0.022}};
  for (const auto& l : levels) {
    st.live_window.last_peak_db = l.peak;
    // The RMS is set 3 dB lower so that a level taken from it would be noticed: at -20 dB peak it
    // would give about 0.156 and not 0.22.
    st.live_window.last_rms_db = l.peak - 3.0f;
    st.live_window.last_clip = l.peak == 0.0f;
    s = status();
    EXPECT_NEAR(s["level"].get<double>(), l.level, 1e-6) << l.peak;
    EXPECT_EQ(s["peakDb"].get<double>(), l.peak);
    EXPECT_EQ(s["clip"], l.peak == 0.0f);
  }
  // Checks the last status of the loop, whose keys must come in this order.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"recording", "elapsedS", "level", "levelDb", "peakDb", "clip", "voice",
                                            "reading"}));
}

}  // namespace
