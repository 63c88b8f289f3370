// What a flood of server messages leaves for the views within one frame.
#include "engine/view_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::engine;
using namespace std::chrono_literals;

namespace {

using PacerClock = ViewPacer::Clock;

// A delivery as "event:direction:text-of-the-message" lines (a log line as "log:text").
std::vector<std::string> shown(const std::vector<ViewEvent>& delivery) {
  std::vector<std::string> out;
  for (const auto& e : delivery) {
    if (e.event == "vt://log") out.push_back("log:" + e.payload.get<std::string>());
    else out.push_back(e.payload["direction"].get<std::string>() + ":" + e.payload["event"].dump());
  }
  return out;
}

}  // namespace

TEST(ViewPacer, AFloodWithinAFrameLeavesTheNewestOfEachKindInTheOrderItCame) {
  ViewPacer pacer(33ms, 3, 4);
  const auto t0 = PacerClock::now();
  // After a quiet time the first message goes at once.
  EXPECT_FALSE(pacer.next_wake());
  pacer.add_event("out", json{{"type", "partial"}, {"text", "o"}});
  ASSERT_TRUE(pacer.due(t0));
  EXPECT_EQ(shown(pacer.take(t0)), std::vector<std::string>{R"(out:{"text":"o","type":"partial"})"});

  // Within the next frame: live lines, sentences and log lines of two lanes.
  for (int i = 1; i <= 50; ++i) {
    pacer.add_event("out", json{{"type", "partial"}, {"text", "p" + std::to_string(i)}});
    pacer.add_event("out", json{{"type", "sentence"}, {"seq", i}});
    pacer.add_event("in", json{{"type", "partial"}, {"text", "q" + std::to_string(i)}});
    pacer.add_log("line " + std::to_string(i));
  }
  pacer.add_event("in", json{{"type", "stats"}, {"tts_chars", 9}});
  EXPECT_FALSE(pacer.due(t0 + 32ms));
  EXPECT_EQ(pacer.next_wake(), t0 + 33ms);
  ASSERT_TRUE(pacer.due(t0 + 33ms));
  EXPECT_EQ(shown(pacer.take(t0 + 33ms)), (std::vector<std::string>{
                                              "log:line 47",
                                              R"(out:{"seq":48,"type":"sentence"})",
                                              "log:line 48",
                                              R"(out:{"seq":49,"type":"sentence"})",
                                              "log:line 49",
                                              R"(out:{"text":"p50","type":"partial"})",
                                              R"(out:{"seq":50,"type":"sentence"})",
                                              R"(in:{"text":"q50","type":"partial"})",
                                              "log:line 50",
                                              R"(in:{"tts_chars":9,"type":"stats"})",
                                          }));
  // What the log says of it: the sentences and lines left out, and the live
  // lines that each gave way to the lane's newest.
  const auto notes = pacer.burst_notes(t0 + 33ms, /*last=*/true);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("93 server message(s) not shown to the views in 0.0 s (98 more gave way to a newer one"),
            std::string::npos)
      << notes[1];
  EXPECT_TRUE(pacer.empty());
}

// A state message gives way only to a newer one of its lane and kind that says
// at least what it said: the views then end where both would have left them.
TEST(ViewPacer, AStateMessageGivesWayOnlyToOneThatSaysAtLeastAsMuch) {
  struct Case {
    const char* name;
    std::vector<json> sent;  // all on lane "out", within one frame
    std::vector<int> shown;  // which of them reach the views
  } cases[] = {
      {"the same engine, newer state and stage",
       {{{"type", "status"}, {"engine", "stt"}, {"state", "starting"}, {"stage", "connecting"}},
        {{"type", "status"}, {"engine", "stt"}, {"state", "ready"}, {"stage", "text_ready"}}},
       {1}},
      {"the newer one does not say the stage",
       {{{"type", "status"}, {"engine", "stt"}, {"state", "ready"}, {"stage", "text_ready"}},
        {{"type", "status"}, {"engine", "stt"}, {"state", "down"}}},
       {0, 1}},
      {"another engine",
       {{{"type", "status"}, {"engine", "stt"}, {"state", "ready"}},
        {{"type", "status"}, {"engine", "mt"}, {"state", "ready"}}},
       {0, 1}},
      {"a whole snapshot, then a larger one",
       {{{"type", "status"}, {"stage", "ready"}, {"engines", {{"stt", "ready"}, {"mt", "ready"}}}},
        {{"type", "status"}, {"stage", "ready"}, {"engines", {{"stt", "ready"}, {"mt", "ready"}, {"voice", "ready"}}}}},
       {1}},
      {"a snapshot that leaves an engine out",
       {{{"type", "status"}, {"stage", "ready"}, {"engines", {{"stt", "ready"}, {"voice", "ready"}}}},
        {{"type", "status"}, {"stage", "ready"}, {"engines", {{"stt", "ready"}}}}},
       {0, 1}},
      {"a null is no value",
       {{{"type", "status"}, {"stage", "ready"}}, {{"type", "status"}, {"stage", nullptr}}},
       {0, 1}},
      {"a room summary", {{{"type", "room"}, {"listeners", 2}}, {{"type", "room"}, {"listeners", 3}}}, {1}},
      {"sentences are lines of their own",
       {{{"type", "sentence"}, {"seq", 1}}, {{"type", "sentence"}, {"seq", 1}}},
       {0, 1}},
  };
  for (const auto& c : cases) {
    ViewPacer pacer(33ms, 16, 80);
    const auto t0 = PacerClock::now();
    (void)pacer.take(t0);  // a delivery just went: what follows waits for the frame
    for (const auto& m : c.sent) pacer.add_event("out", m);
    std::vector<std::string> want;
    for (int i : c.shown) want.push_back("out:" + c.sent[static_cast<std::size_t>(i)].dump());
    EXPECT_EQ(shown(pacer.take(t0 + 33ms)), want) << c.name;
    EXPECT_EQ(pacer.burst_notes(t0 + 33ms, /*last=*/true), std::vector<std::string>{}) << c.name << ": nothing lost";
  }
}

// Live lines whose shape keeps changing (a field now there, now not) cannot
// replace each other, so a burst of them fills the lane: what gives way is an
// older message that a newer one of its kind follows, never the newest of a
// kind, so every kind reaches the views as it ended.
TEST(ViewPacer, ABurstOfChangingShapesNeverLeavesOutTheNewestOfAKind) {
  const auto partial = [](int i) {
    json m = {{"type", "partial"}, {"text", "p" + std::to_string(i)}};
    if (i % 2) m["speaker"] = "s";
    return m;
  };
  const auto burst = [&](std::vector<json>& out, int from, int n) {
    for (int i = from; i < from + n; ++i) out.push_back(partial(i));
  };
  const json status = {{"type", "status"}, {"engine", "mt"}, {"state", "ready"}, {"stage", "ready"}};
  const json stats = {{"type", "stats"}, {"latency_ms", 120}};
  struct Case {
    const char* name;
    std::vector<json> sent;   // on lane "out", within one frame
    std::vector<json> shown;  // what must be among what reaches the views
  };
  std::vector<Case> cases;
  {
    Case c{"a status before a burst", {status}, {}};
    burst(c.sent, 1, 40);
    c.shown = {status, partial(40)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"a status between two bursts", {}, {}};
    burst(c.sent, 1, 40);
    c.sent.push_back(status);
    burst(c.sent, 41, 40);
    c.shown = {status, partial(80)};
    cases.push_back(std::move(c));
  }
  {
    Case c{"statuses of two engines and the stats among the bursts", {}, {}};
    json stt = {{"type", "status"}, {"engine", "stt"}, {"state", "ready"}};
    c.sent.push_back(stt);
    burst(c.sent, 1, 20);
    c.sent.push_back(stats);
    burst(c.sent, 21, 20);
    c.sent.push_back(status);
    burst(c.sent, 41, 40);
    c.shown = {stt, stats, status, partial(80)};
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ViewPacer pacer(33ms, 16, 80);
    const auto t0 = PacerClock::now();
    (void)pacer.take(t0);
    for (const auto& m : c.sent) pacer.add_event("out", m);
    const auto got = shown(pacer.take(t0 + 33ms));
    EXPECT_LE(got.size(), 16u) << "the lane's bound holds";
    std::size_t at = 0;
    for (const auto& m : c.shown) {
      const auto found = std::find(got.begin(), got.end(), "out:" + m.dump());
      ASSERT_NE(found, got.end()) << m.dump();
      const auto index = static_cast<std::size_t>(found - got.begin());
      EXPECT_GE(index, at) << "in the order it came: " << m.dump();
      at = index;
    }
  }
}

// A lane with more kinds waiting than it holds (a server naming ever new
// engines within one frame) still keeps to its bound: the oldest goes.
TEST(ViewPacer, MoreKindsThanALaneHoldsKeepTheNewestKinds) {
  ViewPacer pacer(33ms, 4, 80);
  const auto t0 = PacerClock::now();
  (void)pacer.take(t0);
  for (int e = 1; e <= 6; ++e)
    pacer.add_event("out", json{{"type", "status"}, {"engine", "e" + std::to_string(e)}, {"state", "ready"}});
  std::vector<std::string> want;
  for (int e = 3; e <= 6; ++e)
    want.push_back(R"(out:{"engine":"e)" + std::to_string(e) + R"(","state":"ready","type":"status"})");
  EXPECT_EQ(shown(pacer.take(t0 + 33ms)), want);
}

TEST(ViewPacer, ABurstIsToldOnceAsItStartsAndOnceWithItsCountWhenItIsOver) {
  ViewPacer pacer(33ms, 2, 80);
  const auto t0 = PacerClock::now();
  auto flood = [&](int n) {
    for (int i = 0; i < n; ++i) pacer.add_event("out", json{{"type", "sentence"}, {"seq", i}});
  };
  flood(5);
  (void)pacer.take(t0);
  auto notes = pacer.burst_notes(t0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("faster than the views can show them"), std::string::npos) << notes[0];

  // It goes on: nothing more is said, until a second passes without a message left out.
  flood(4);
  (void)pacer.take(t0 + 500ms);
  EXPECT_TRUE(pacer.burst_notes(t0 + 500ms).empty());
  EXPECT_EQ(pacer.next_wake(), t0 + 1500ms);
  EXPECT_TRUE(pacer.burst_notes(t0 + 1499ms).empty());
  notes = pacer.burst_notes(t0 + 1500ms);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("5 server message(s) not shown to the views in 0.5 s"), std::string::npos) << notes[0];
  EXPECT_FALSE(pacer.next_wake());

  // A burst still open when the last delivery goes is told at once.
  flood(3);
  (void)pacer.take(t0 + 2s);
  EXPECT_EQ(pacer.burst_notes(t0 + 2s, /*last=*/true).size(), 2u);
}
