// The bar and dock commands as the dispatcher runs them: their way of running,
// their argument errors and their answers.
#include "window_fixture.hpp"

#include "app/dispatcher.hpp"
#include "desktop/windows/dock.hpp"

using namespace velmora;
using namespace velmora::app;

namespace {

class BarCommands : public test::BarWindows {
 protected:
  // Looks the command up and runs its body directly on the calling thread, whatever its mode. An
  // unknown name comes back as an error instead of a null dereference.
  std::expected<Answer, std::string> call(const char* name, json args = json::object()) {
    const Command* c = command_table().find(name);
    if (!c) return std::unexpected(std::string("no command ") + name);
    CallContext ctx{*app_, name, "main"};
    return c->body(ctx, args);
  }
};

TEST_F(BarCommands, RunAtOnceButTheResetWhichWaitsForTheSettingsLock) {
  for (const char* name : {"set_bar_size", "reset_bar_position", "undock_bar", "redock_bar", "dock_state"}) {
    const Command* c = command_table().find(name);
    ASSERT_NE(c, nullptr) << name;
    // Only the reset is expected in the pool, so a wait for the settings lock does not hold up the
    // caller.
    EXPECT_EQ(c->mode, std::string_view(name) == "reset_bar_position" ? Mode::Pool : Mode::Now) << name;
  }
}

TEST_F(BarCommands, SetBarSizeArguments) {
  struct Case {
    json args;
    std::string error;
  };
  // A missing key and a null value give different errors: null is reported as a wrong type, not as
  // an absent key.
  const Case cases[] = {
      {json{{"height", 200}},
       "invalid args `width` for command `set_bar_size`: command set_bar_size missing required key width"},
      {json{{"width", "wide"}, {"height", 200}},
       "invalid args `width` for command `set_bar_size`: invalid type: string \"wide\", expected f64"},
      {json{{"width", 300}, {"height", nullptr}},
       "invalid args `height` for command `set_bar_size`: invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    auto r = call("set_bar_size", c.args);
    ASSERT_FALSE(r.has_value()) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  auto ok = call("set_bar_size", json{{"width", 300.5}, {"height", 140}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->value.is_null());
  // The fractional width 300.5 is rounded to 301; truncation would give 300.
  EXPECT_TRUE(wait_size("main", 301, 140));
}

TEST_F(BarCommands, DockAnswers) {
  ASSERT_TRUE(open_at("sala", 400, 300, 500, 600));
  // No dock step has run yet, so the target reported below comes from redock_bar itself, which
  // answers null.
  auto r = call("redock_bar");
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->value.is_null());
  r = call("dock_state");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value.dump(), R"({"target":"sala","candidate":"sala","released":false})");
  r = call("undock_bar");
  ASSERT_TRUE(r.has_value());
  // Releasing clears the target but keeps the candidate, since the window is still there to dock
  // to. Comparing dumped text also fixes the order of the keys.
  EXPECT_EQ(r->value.dump(), R"({"target":null,"candidate":"sala","released":true})");
}

}  // namespace
