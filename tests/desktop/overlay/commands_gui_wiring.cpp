// The module's commands as the views reach them through the dispatcher: their
// argument errors, their ways of running and their answers.
#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "app/wiring.hpp"
#include "desktop/overlay/click_through.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/shell.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace velmora;
using namespace velmora::app;
using velmora::test::pump_until;

namespace {

// Turns the dispatcher's callback into a future that call() can poll. The payload is parsed as
// JSON on delivery, so text that is not JSON throws there. A promise takes one value: a second
// delivery for the same command would throw std::future_error.
class CapturedReply : public shell::Reply {
 public:
  // May be called once per reply, because a promise hands out a single future and throws on the
  // second request.
  std::future<std::pair<bool, json>> result() { return promise_.get_future(); }

 protected:
  void deliver(bool ok, std::string payload, bool) override { promise_.set_value({ok, json::parse(payload)}); }

 private:
  std::promise<std::pair<bool, json>> promise_;
};

class OverlayCommands : public ::testing::Test {
 protected:
  // Runs once for the suite, before the first shell exists. invoke_handler finds the commands by
  // name afterwards, whichever shell it is given.
  static void SetUpTestSuite() { wire_overlay(); }

  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    // The flag belongs to the process and not to the shell, so a value left by an earlier test has
    // to be cleared.
    quit_requested().store(false);
    shell::AppConfig c;
    // There is no "agenda" window here. AnswersAndTheirEffects relies on that to get
    // "window_missing" for a kind that is otherwise accepted.
    for (const char* label : {"main", "settings", "login"}) {
      shell::WindowConfig w;
      w.label = label;
      w.url = "about:blank";
      w.remote = true;
      c.windows.push_back(w);
    }
    app_ = std::make_unique<shell::Shell>(c);
    ASSERT_TRUE(app_->init_gtk());
    // The result is kept because a release must pair with an acquire that succeeded on this same
    // thread.
    owns_context_ = g_main_context_acquire(nullptr);
    app_->states().manage<Phase>(std::make_shared<Phase>());
    for (const auto& cfg : app_->config().windows) ASSERT_TRUE(app_->create_window(cfg).has_value());
  }
  void TearDown() override {
    // The shell goes first, while this thread still owns the context its windows were served from.
    // After a skipped SetUp the pointer is null and the flag false, so both steps do nothing.
    app_.reset();
    if (owns_context_) g_main_context_release(nullptr);
  }

  // The answer: ok and its JSON (an error's JSON is its text). Turns the main
  // loop while a task runs.
  std::pair<bool, json> call(const std::string& name, json args) {
    auto reply = std::make_shared<CapturedReply>();
    auto fut = reply->result();
    shell::Invocation inv{name, std::move(args), false, {}, "main", reply};
    EXPECT_TRUE(invoke_handler(*app_, std::move(inv))) << name;
    // A zero wait asks for the state without blocking. Blocking in get() straight away would stop
    // the main loop, and a task that needs this thread could not finish.
    pump_until([&] { return fut.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return fut.get();
  }

  velmora::test::TempDir home_;
  // Members are built in declaration order, so home_ must stand above data_, which uses its path.
  // Destruction runs backwards: the shell, then the variable, then the folder.
  velmora::test::ScopedEnv data_{"XDG_DATA_HOME", (home_.path() / "data").c_str()};
  std::unique_ptr<shell::Shell> app_;
  bool owns_context_ = false;
};

TEST_F(OverlayCommands, ArgumentErrorsChangeNothing) {
  // A known rectangle is stored first, so that a rejected report that cleared or replaced it would
  // show in the last check.
  overlay::captions_hit_rects().store({{1, 2, 3, 4}});
  const struct {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"set_app_phase", R"({"phase": 5})",
       "invalid args `phase` for command `set_app_phase`: invalid type: integer `5`, expected a string"},
      {"set_captions_hit_rects", R"({"rects": [[1, 2, 3]]})",
       "invalid args `rects` for command `set_captions_hit_rects`: invalid length 3, expected struct HitRect with 4 "
       "elements"},
      {"set_bar_hit_rects", R"({})",
       "invalid args `rects` for command `set_bar_hit_rects`: command set_bar_hit_rects missing required key rects"},
      {"open_window", R"({"params": {}})",
       "invalid args `kind` for command `open_window`: command open_window missing required key kind"},
      {"set_caption_layout", R"({"mode": null})",
       "invalid args `mode` for command `set_caption_layout`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = call(c.name, json::parse(c.args));
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(answer, json(c.error)) << c.name;
  }
  // "loading" is the phase a new Phase starts with, so the rejected set_app_phase stored nothing.
  EXPECT_EQ(phase_state(*app_)->get(), "loading");
  EXPECT_EQ(overlay::captions_hit_rects().load(), (std::vector<overlay::HitRect>{{1, 2, 3, 4}}));
}

TEST_F(OverlayCommands, AnswersAndTheirEffects) {
  // Both spellings of a rectangle may share one list. The second has width 0 and so no area: the
  // command still succeeds, but the slot keeps {5, 6, 7, 8} alone.
  EXPECT_EQ(
      call("set_captions_hit_rects", json::parse(R"({"rects": [[5, 6, 7, 8], {"x": 0, "y": 0, "w": 0, "h": 1}]})")),
      std::pair(true, json(nullptr)));
  EXPECT_EQ(overlay::captions_hit_rects().load(), (std::vector<overlay::HitRect>{{5, 6, 7, 8}}));

  // The kind is checked before the window is looked up: "settings" has a window in this fixture
  // and is still refused, while "agenda" passes the check and then finds no window.
  EXPECT_EQ(call("open_window", json::parse(R"({"kind": "settings"})")), std::pair(false, json("unknown_window")));
  EXPECT_EQ(call("open_window", json::parse(R"({"kind": "agenda", "params": null})")),
            std::pair(false, json("window_missing")));
  // A task: answered once the captions layout ran.
  EXPECT_EQ(call("set_caption_layout", json::parse(R"({"mode": "island"})")), std::pair(true, json(nullptr)));

  // Shown first so that hide_bar has something to change.
  app_->window("main")->show();
  EXPECT_EQ(call("hide_bar", json::object()), std::pair(true, json(nullptr)));
  EXPECT_FALSE(app_->window("main")->is_visible());
  // The order matters: the hiding commands come before the showing ones, so the visibility checked
  // below is what the later commands left behind.
  for (const char* name : {"hide_login", "hide_settings", "show_login", "show_window", "open_settings", "auth_changed"})
    EXPECT_EQ(call(name, json::object()), std::pair(true, json(nullptr))) << name;
  // Not ready yet: bringing the application forward shows the sign-in window.
  EXPECT_TRUE(app_->window("login")->is_visible());
  EXPECT_FALSE(app_->window("main")->is_visible());

  // Must stay last, since the checks above depend on the application not being ready.
  EXPECT_EQ(call("set_app_phase", json::parse(R"({"phase": "ready"})")), std::pair(true, json(nullptr)));
  EXPECT_TRUE(app_ready().load());
  EXPECT_FALSE(app_->window("login")->is_visible());
}

}  // namespace
