#include "engine_fixture.hpp"

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;

namespace {
// Waits (bounded) until the gain settles at the value.
bool gain_reaches(const audio::GainsPtr& g, float want) {
  return eventually([&] { return g->left.load() == want && g->right.load() == want; });
}
// Wakes the ducking as the application's writers do and waits (bounded) until
// a whole pass has read everything set before this call.
bool duck_pass_after_now(EngineShared& slot) {
  const auto change = duck_changed(slot);
  return eventually([&] { return slot.duck_handled.load() >= change; });
}
}  // namespace

TEST_F(EngineFixture, OneToOneDuckingFollowsTheBedAndThePassthrough) {
  ASSERT_TRUE(start_translation(app).has_value());
  auto target = call_duck_target(*slot);
  ASSERT_TRUE(target.has_value());
  auto gains = target->gains;
  EXPECT_FALSE(target->phones_has_samples);

  // Not armed: nothing is written.
  slot->in_ready = true;
  slot->original_bed_level = 0.25f;
  ASSERT_TRUE(duck_pass_after_now(*slot));
  EXPECT_EQ(gains->left.load(), 1.0f);

  slot->duck_enabled->store(true);
  duck_changed(*slot);
  ASSERT_TRUE(gain_reaches(gains, 0.25f));

  // The server passing the other side through lifts the call back up.
  {
    std::lock_guard lock(slot->passthrough_mu);
    slot->last_passthrough = std::chrono::steady_clock::now();
  }
  duck_changed(*slot);
  ASSERT_TRUE(gain_reaches(gains, 1.0f));
  {
    std::lock_guard lock(slot->passthrough_mu);
    slot->last_passthrough.reset();
  }
  duck_changed(*slot);
  ASSERT_TRUE(gain_reaches(gains, 0.25f));

  // A bed at full level never ducks.
  slot->original_bed_level = 1.0f;
  duck_changed(*slot);
  ASSERT_TRUE(gain_reaches(gains, 1.0f));

  // After the stop the thread ends and leaves the old run's gains alone.
  stop_engine(app);
  EXPECT_FALSE(call_duck_target(*slot).has_value());
  slot->original_bed_level = 0.25f;
  ASSERT_TRUE(eventually([&] { return slot->duck_threads.load() == 0; }));
  EXPECT_EQ(gains->left.load(), 1.0f);
}

TEST_F(EngineFixture, NoDuckingWithoutAnInLane) {
  Settings s = stored();
  s.translateIn = false;  // the stored settings always keep both directions
  ASSERT_TRUE(launch_engine(slot, s, std::nullopt).has_value());
  EXPECT_FALSE(call_duck_target(*slot).has_value());
}
