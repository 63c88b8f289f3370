// What a run takes from the settings: the monitor's ear gains, the original
// voice's level and mode, the full copy of a record.
#include "engine/run_settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace velmora::engine {
namespace {

TEST(RunSettings, MonitorEarGains) {
  EXPECT_EQ(monitor_ear_gains("Left", 0.5f), std::make_pair(0.5f, 0.5f));
  EXPECT_EQ(monitor_ear_gains("right", 1.7f), std::make_pair(0.0f, 1.0f));
  EXPECT_EQ(monitor_ear_gains("left", 0.4f), std::make_pair(0.4f, 0.0f));
  EXPECT_EQ(monitor_ear_gains("both", -0.2f), std::make_pair(0.0f, 0.0f));
}

TEST(RunSettings, OriginalModeBlocksAndReopensTheQueue) {
  struct Queue {
    std::atomic<bool> blocked{false};
    std::vector<int> samples{1, 2, 3};
  } q;
  auto clear = [](Queue& x) { x.samples.clear(); };
  std::atomic<float> level{0.0f};
  Settings s;
  // Hearing the original puts its level at full, blocks the queue and empties it through the
  // callback.
  s.hearOriginal = true;
  apply_original_mode(level, s, q, clear);
  EXPECT_EQ(level.load(), 1.0f);
  EXPECT_TRUE(q.blocked.load());
  EXPECT_TRUE(q.samples.empty());
  s.hearOriginal = false;
  s.originalBed = true;
  // A bed level of 0.6 comes out as 0.5.
  s.originalBedLevel = 0.6f;
  // Queued while still blocked, this sample must survive the reopening.
  q.samples = {4};
  apply_original_mode(level, s, q, clear);
  EXPECT_EQ(level.load(), 0.5f);
  EXPECT_FALSE(q.blocked.load());
  EXPECT_EQ(q.samples.size(), 1u);
  s.originalBed = false;
  apply_original_mode(level, s, q, clear);
  EXPECT_EQ(level.load(), 0.0f);
}

TEST(RunSettings, CloneKeepsFirstTest) {
  Settings s;
  s.firstTest = true;
  s.voices.push_back({"a", "b", "c"});
  Settings c = clone_settings(s);
  EXPECT_EQ(c, s);
  EXPECT_TRUE(c.firstTest);
}

}  // namespace
}  // namespace velmora::engine
