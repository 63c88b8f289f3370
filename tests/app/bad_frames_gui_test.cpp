// A translation server that sends text frames that are not JSON beside its
// captions, in the real application: each bad frame costs only itself (a log
// line that quotes it), and every caption reaches the bar's page. A frame that
// starts with "é" is the worst kind: the parser's message ends with the first
// byte it read, half a character.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/loopback/standin_process.hpp"

using namespace velmora;
using velmora::test::pump_until;

namespace {

namespace fs = std::filesystem;

constexpr int kSentences = 50;

class BadServerFrames : public test::InProcessAppSuite {
 protected:
  static fs::path go_;

  static void SetUpTestSuite() {
    go_ = home() / "bad-frames-go";
    // Once told to go: a sentence every 100 ms, and a frame that is not JSON
    // every 20 ms between them.
    const json out = json::array(
        {{{"wait_file", go_.string()}},
         {{"repeat",
           {{"count", kSentences},
            {"every_ms", 100},
            {"steps",
             {{{"send", {{"type", "sentence"}, {"seq", "{n}"}, {"src", "s{n}"}, {"dst", "d{n}"}}}},
              {{"repeat", {{"count", 5}, {"every_ms", 20}, {"steps", {{{"send_text", "é{n} is no message"}}}}}}}}}}}}});
    start_suite(
        {.standin = {{"lanes", {{"out", out}, {"in", json::array()}}}},
         .env = {.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}},
         .before_start = [](const fs::path& data) {
           // Signed in on the demo back end from the start: the bar shows.
           fs::create_directories(data);
           std::ofstream(data / "auth.json")
               << R"({"mock-user":"{\"id\":\"demo-user\",\"email\":\"demo@velmora.test\",\"accessToken\":\"stub-value\",\"name\":\"\",\"avatarUrl\":\"\"}"})";
         }});
  }

  void SetUp() override { require_app(); }
};

fs::path BadServerFrames::go_;

TEST_F(BadServerFrames, EveryCaptionReachesThePage) {
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible(); }, std::chrono::seconds(60)));
  ASSERT_EQ(
      eval("main",
           "window.__sentences = []; window.__logs = 0;"
           "await __VELMORA__.listen('vt://event', (e) => {"
           " if (e.payload.direction === 'out' && e.payload.event.type === 'sentence')"
           "   window.__sentences.push(e.payload.event.seq); });"
           "await __VELMORA__.listen('vt://log', (e) => { if (e.payload.includes('descartada')) window.__logs++; });"
           "return true;"),
      true);
  ASSERT_NO_FATAL_FAILURE(start_run_until_live());

  std::ofstream(go_) << "go";
  auto sent = [&] {
    int n = 0;
    for (const auto& e : standin_->events("sent")) n += e.value("type", "") == "sentence";
    return n;
  };
  ASSERT_TRUE(pump_until([&] { return sent() == kSentences; }, std::chrono::seconds(120))) << standin_->all();

  json want = json::array();
  for (int i = 1; i <= kSentences; ++i) want.push_back(i);
  EXPECT_EQ(wait_for("main", "return window.__sentences", [&](const json& v) { return v == want; }), want);
  // The bad frames were said in the log the views show, each as its own line.
  const json logs = eval("main", "return window.__logs");
  EXPECT_TRUE(logs.is_number() && logs.get<int>() > 0) << logs;

  ASSERT_EQ(wait_for("main", press("[data-primary]:not([disabled])"), is_true), true);
}

}  // namespace
