// The room part of the engine status: what the room server told about the user,
// the agent's interval from the roster, and the call voice as the views see it.
#include "engine/room/room.hpp"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The agent sees only when every_s is a whole number of zero or more; a missing, null, negative,
// text or fractional value means it does not, and the interval is then null.
TEST(RoomStatus, RosterVisionDecidesWhetherTheAgentSees) {
  struct Case {
    json roster;
    bool sees;
    ojson every;
  };
  // Zero counts as seeing, so the rule is not a plain truth test. In the last case 4294967336 is
  // 4294967296 + 40, and keeping 32 bits leaves 40.
  const Case cases[] = {
      {nullptr, false, nullptr},
      {{{"type", "roster"}}, false, nullptr},
      {{{"vision", {{"every_s", nullptr}}}}, false, nullptr},
      {{{"vision", {{"every_s", -1}}}}, false, nullptr},
      {{{"vision", {{"every_s", "40"}}}}, false, nullptr},
      {{{"vision", {{"every_s", 2.5}}}}, false, nullptr},
      {{{"vision", {{"every_s", 0}}}}, true, 0},
      {{{"vision", {{"every_s", 40}}}}, true, 40},
      {{{"vision", {{"every_s", 4294967336ull}}}}, true, 40},  // the low 32 bits
  };
  room::RoomRun run;
  run.join = {.room = "abcd", .speaks = "pt", .hears = "en"};
  for (const auto& c : cases) {
    engine::EngineShared::RoomLive live;
    live.roster = c.roster;
    auto s = room::room_status_json(run, live, ojson::object());
    EXPECT_EQ(s["agentSees"], c.sees) << c.roster.dump();
    EXPECT_EQ(s["agentEveryS"], c.every) << c.roster.dump();
    // The roster is passed on whole, even when its vision part is refused.
    EXPECT_EQ(s["roster"], to_ordered(c.roster));
  }
}

TEST(RoomStatus, ServerRecordJoinAndCallVoiceInTheirPlaces) {
  room::RoomRun run;
  run.join = {
      .room = "abcd", .speaks = "pt", .hears = "en", .role = "listener", .callVoice = "original", .owner = false};
  // What the run's info holds wins over the join: hears was "en" there and the status must say
  // "es".
  run.info_speaks = "pt";
  run.info_hears = "es";
  engine::EngineShared::RoomLive live;
  live.participant_id = "srv-1";
  live.owner = true;
  auto s = room::room_status_json(run, live, ojson{{"enabled", false}});
  // An ordered object keeps its insertion order, so this checks the order of the keys as well as
  // their names.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"room", "role", "speaks", "hears", "callVoice", "owner", "participantId",
                                            "roster", "bufferedS", "callVoiceAuto", "callSpeech", "roomVoicePlaying",
                                            "callDucked", "agentSees", "agentEveryS", "agentView"}));
  EXPECT_EQ(s["role"], "listener");
  EXPECT_EQ(s["hears"], "es");
  EXPECT_EQ(s["callVoice"], "original");
  EXPECT_EQ(s["owner"], true);
  EXPECT_EQ(s["participantId"], "srv-1");
  EXPECT_EQ(s["agentView"]["enabled"], false);

  // Now "auto" in the join must be shown as "translated", and the ownership is turned round: the
  // join says true and the server false. Either one is enough to make the user an owner.
  run.join.callVoice = "auto";
  run.join.owner = true;
  live.owner = false;
  s = room::room_status_json(run, live, ojson::object());
  EXPECT_EQ(s["callVoice"], "translated");
  EXPECT_EQ(s["owner"], true);
}

}  // namespace
