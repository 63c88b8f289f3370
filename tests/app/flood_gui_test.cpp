// A translation server that sends as fast as it can, in the real application:
// the stand-in translation server sends 10,000 messages a second on each lane
// (live lines, sentences and readiness statuses) while the bar is translating.
// The bar still answers a command it sends, and what its page sees last of
// each lane is what the server sent last. (What the flood costs in memory and
// answer time is measured by bench/shell/flood_bench.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/loopback/standin_process.hpp"

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

namespace fs = std::filesystem;

constexpr int kPerSecond = 10000;
constexpr int kFloodMs = 4000;

class ServerFlood : public test::InProcessAppSuite {
 protected:
  static fs::path go_;

  static void SetUpTestSuite() {
    if (!have_services()) return;
    go_ = home() / "flood-go";
    // Each lane: once told to go, the flood, then the lane keeps serving.
    const json flood = {
        {"flood",
         {{"per_s", kPerSecond},
          {"ms", kFloodMs},
          {"messages",
           {{{"type", "partial"}, {"text", "p{n}"}},
            {{"type", "sentence"}, {"seq", "{n}"}, {"src", "s{n}"}, {"dst", "d{n}"}},
            {{"type", "status"}, {"engine", "mt"}, {"state", "ready"}, {"stage", "ready"}, {"n", "{n}"}}}}}}};
    const json lane = json::array({{{"wait_file", go_.string()}}, flood});
    if (!start_standin(json{{"lanes", {{"out", lane}, {"in", lane}}}})) return;
    const auto data = use_environment({.settings = {{"onboardingDone", true}, {"myLang", "en"}, {"targetLang", "pt"}}});
    // Signed in on the demo back end from the start: the bar shows.
    std::ofstream(data / "auth.json")
        << R"({"mock-user":"{\"id\":\"demo-user\",\"email\":\"demo@velmora.test\",\"accessToken\":\"stub-value\",\"name\":\"\",\"avatarUrl\":\"\"}"})";
    app_ = test::start_app_in_process();
  }

  void SetUp() override { require_app(); }

  // What the stand-in reported of each lane's flood, once both have ended.
  static std::vector<json> floods() { return standin_->events("flood"); }
};

fs::path ServerFlood::go_;

TEST_F(ServerFlood, TheBarAnswersAndItsPageEndsOnWhatTheServerSentLast) {
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible(); }, std::chrono::seconds(60)));
  // What the bar's page hears of the run: the last message of each kind, by lane.
  ASSERT_EQ(eval("main",
                 "window.__seen = {}; await __VELMORA__.listen('vt://event', (e) => {"
                 " const p = e.payload; window.__seen[p.direction + ' ' + p.event.type] = p.event; });"
                 "return true;"),
            true);
  ASSERT_NO_FATAL_FAILURE(start_run_until_live());

  std::ofstream(go_) << "go";
  // While the server floods both lanes, the bar's commands are answered.
  int answered = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (floods().size() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the floods did not end\n" << standin_->all();
    auto r = run_js(win("main"), "return (await __VELMORA__.invoke('get_state', {})).status");
    ASSERT_TRUE(r && r->ok) << "the bar's command went unanswered during the flood";
    EXPECT_EQ(r->value, "running");
    ++answered;
  }
  EXPECT_GE(answered, 1);

  // The page ends where the server ended, lane by lane. The flood sends its
  // three kinds in turn, so the last of each kind is among the last three.
  const auto ended = floods();
  const long long last = ended.at(0)["sent"].get<long long>();
  ASSERT_EQ(last, static_cast<long long>(kPerSecond) * kFloodMs / 1000) << ended.at(0);
  ASSERT_EQ(ended.at(1)["sent"], last);
  auto number_of = [&](int kind) {
    long long n = last;
    while ((n - 1) % 3 != kind) --n;
    return n;
  };
  for (const char* lane : {"out", "in"}) {
    const std::string seen = std::string("return window.__seen['") + lane + " ";
    const std::string partial = "p" + std::to_string(number_of(0));
    EXPECT_EQ(wait_for("main", seen + "partial']?.text ?? null", [&](const json& v) { return v == partial; }), partial)
        << lane;
    EXPECT_EQ(wait_for("main", seen + "sentence']?.seq ?? null", [&](const json& v) { return v == number_of(1); }),
              number_of(1))
        << lane;
    EXPECT_EQ(wait_for("main", seen + "status']?.n ?? null", [&](const json& v) { return v == number_of(2); }),
              number_of(2))
        << lane;
  }

  ASSERT_EQ(wait_for("main", press("[data-primary]:not([disabled])"), is_true), true);
  EXPECT_EQ(wait_for("main", "return (await __VELMORA__.invoke('get_state', {})).status",
                     [](const json& v) { return v == "idle"; }),
            "idle");
}

}  // namespace
