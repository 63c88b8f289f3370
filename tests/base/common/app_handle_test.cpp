/*
 * Checks how an app handle shares state objects by type and records the events sent through it,
 * using RecordingApp in place of a real application. Each RecordingApp holds its own states, so a
 * test can start from an empty one.
 */
#include "base/common/json.hpp"
#include "support/app/recording_app.hpp"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
// The mutex makes this type impossible to copy, so it is handed over and shared through
// shared_ptr.
struct Phase {
  std::mutex mu;
  std::string value = "loading";
};
}  // namespace

TEST(AppHandle, ManagedStateIsSharedByTypeAndAbsentUntilRegistered) {
  test::RecordingApp app;
  EXPECT_EQ(app.try_state<Phase>(), nullptr);
  app.states().manage(std::make_shared<Phase>());
  auto a = app.try_state<Phase>();
  auto b = app.try_state<Phase>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a->value, "loading");
}

TEST(AppHandle, GetOrManageRegistersOnceAndKeepsWhatIsThere) {
  test::RecordingApp app;
  auto first = app.states().get_or_manage<Phase>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(app.try_state<Phase>().get(), first.get());
  EXPECT_EQ(app.states().get_or_manage<Phase>().get(), first.get());
  test::RecordingApp other;
  auto registered = std::make_shared<Phase>();
  // A value other than the default shows whether get_or_manage returned this object or a fresh
  // one.
  registered->value = "ready";
  other.states().manage(registered);
  EXPECT_EQ(other.states().get_or_manage<Phase>()->value, "ready");
}

TEST(AppHandle, RecordsBroadcastsAndTargetedEvents) {
  test::RecordingApp app;
  app.emit("vt://settings", ojson{{"a", 1}});
  app.emit_to("login", "vt://sign-out", nullptr);
  auto all = app.events();
  ASSERT_EQ(all.size(), 2u);
  // An empty target marks a broadcast.
  EXPECT_EQ(all[0].target, "");
  EXPECT_EQ(all[1].target, "login");
  EXPECT_EQ(app.events_named("vt://sign-out").size(), 1u);
}
