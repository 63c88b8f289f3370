// The bar's page opening after the translation lanes have connected, in the real
// application: every module wired as the executable wires it, the real pages
// under Xvfb, the private sound server and the stand-in translation server,
// which answers each lane's hello at once. That is what a user meets when the
// run starts together with the application, before the bar's page has loaded:
// the lanes' connection news went out before the page listened, so the page
// has only what it reads when it opens. The bar must show the run as live, not
// as still connecting.
#include <gtest/gtest.h>

#include <string>

#include "engine/internal.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/atspi.hpp"

using namespace velmora;
using velmora::test::Accessible;
using velmora::test::pump_until;

namespace {

class BarLatePage : public test::InProcessAppSuite {
 protected:
  static void SetUpTestSuite() {
    // Both lanes connect and then stay quiet.
    start_suite({.standin = {{"lanes", {{"out", json::array()}, {"in", json::array()}}}},
                 .env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}}});
  }

  void SetUp() override {
    require_app();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!test::atspi_reader_available()) GTEST_SKIP() << "no Python AT-SPI bindings (python3-gi, gir1.2-atspi-2.0)";
  }
};

TEST_F(BarLatePage, ABarPageOpenedAfterTheLanesConnectedShowsTheRunLive) {
  ASSERT_NO_FATAL_FAILURE(sign_in_by_demo_code());

  // The run starts and both lanes report ready.
  ASSERT_EQ(eval("main",
                 "return ['starting', 'running'].includes((await __VELMORA__.invoke('start_translation', {})).status)"),
            true);
  auto lanes_ready = [&] {
    auto s = engine::get_state(*app_);
    auto ready = [&](const char* dir) {
      const auto& lane = s["sessions"][dir];
      return lane.is_object() && lane["state"] == "ready";
    };
    return s["status"] == "running" && ready("out") && ready("in");
  };
  ASSERT_TRUE(pump_until(lanes_ready, std::chrono::seconds(60))) << engine::get_state(*app_).dump() << "\n"
                                                                 << standin_->all();

  // The bar's page opens now, after everything the lanes had to say.
  auto& bar = win("main");
  bar.load_url(bar.current_uri());
  ASSERT_TRUE(pump_until([&] { return bar.page_loaded(); }));
  EXPECT_EQ(wait_for(
                "main", "return document.querySelector('[data-primary]')?.dataset.primary ?? null",
                [](const json& v) { return v == "live"; }, std::chrono::seconds(30)),
            "live");

  // What a screen reader finds in the bar: the live run, nothing still connecting.
  std::vector<Accessible> tree;
  const bool live = pump_until(
      [&] {
        tree = test::accessible_tree();
        return test::tree_says(tree, "Live") && !test::tree_says(tree, "Connecting");
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(live) << test::tree_listing(tree);
  EXPECT_FALSE(test::tree_says(tree, "Getting the translation ready")) << test::tree_listing(tree);

  ASSERT_EQ(eval("main", "return (await __VELMORA__.invoke('stop_translation', {})).status !== undefined"), true);
  ASSERT_TRUE(pump_until([&] { return engine::get_state(*app_)["status"] == "idle"; }, std::chrono::seconds(60)));
}

}  // namespace
