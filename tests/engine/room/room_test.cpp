/*
 * Checks the room side's rules without a server: which joins are accepted, how ids and hellos are
 * built, and how a join or a live change is refused. A join is decoded from JSON, validated, and
 * only then handed to a start function or turned into a plan. The live settings act on the app's
 * engine slot and room slot, which one test fills by hand in stages to reach each error code in
 * turn.
 */
#include "engine/room/room.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace velmora;
using namespace velmora::room;

// The room is checked before the languages: an empty join has neither, yet reports "invalid_room".
// A room takes 4 to 64 characters, so 64 letters pass and 65 do not; the accepted ones here use
// letters, "-" and "_", while a space, "!" or "ã" is refused.
TEST(SalaJoin, Validation) {
  struct Case {
    SalaJoin j;
    // No value means the join is accepted. Only the exact role "listener" may leave speaks empty;
    // "Listener" is treated as a participant and fails for its missing language.
    std::optional<std::string> want;
  } cases[] = {
      {{}, "invalid_room"},
      {{.room = "abc", .hears = "pt"}, "invalid_room"},
      {{.room = "ab-_", .speaks = "auto", .hears = "pt"}, std::nullopt},
      {{.room = std::string(64, 'a'), .speaks = "en", .hears = "pt"}, std::nullopt},
      {{.room = std::string(65, 'a'), .speaks = "en", .hears = "pt"}, "invalid_room"},
      {{.room = "ab cd", .speaks = "en", .hears = "pt"}, "invalid_room"},
      {{.room = "abcd!", .speaks = "en", .hears = "pt"}, "invalid_room"},
      {{.room = "salão", .speaks = "en", .hears = "pt"}, "invalid_room"},
      {{.room = "abcd", .speaks = "en", .hears = "PT"}, "invalid_language"},
      {{.room = "abcd", .speaks = "en", .hears = "pt-PT"}, std::nullopt},
      {{.room = "abcd", .hears = "pt", .role = "listener"}, std::nullopt},
      {{.room = "abcd", .hears = "pt"}, "invalid_language"},
      {{.room = "abcd", .hears = "pt", .role = "Listener"}, "invalid_language"},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_sala_join(c.j), c.want) << c.j.room << "/" << c.j.role;
}

TEST(SalaJoin, DecodesObjectsAndArrays) {
  // Array items fill the fields in their declared order, and a shorter array leaves the rest at
  // their defaults.
  auto a = sala_join_from_json(json::array({"abcd", "pt", "en"}));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->room, "abcd");
  EXPECT_EQ(a->speaks, "pt");
  EXPECT_EQ(a->hears, "en");
  EXPECT_EQ(a->role, "");
  EXPECT_FALSE(a->owner);
  // Unknown keys such as "extra" are ignored, and missing ones are no error.
  auto o = sala_join_from_json({{"room", "r00m"}, {"owner", true}, {"callVoice", "auto"}, {"extra", 1}});
  ASSERT_TRUE(o.has_value());
  EXPECT_TRUE(o->owner);
  EXPECT_EQ(o->callVoice, "auto");
  EXPECT_FALSE(sala_join_from_json(json::array({1})).has_value());
  // The first seven items have the right types for the seven fields; the eighth alone makes it
  // fail.
  EXPECT_FALSE(sala_join_from_json(json::array({"a", "b", "c", "d", "e", "f", true, "x"})).has_value());
  EXPECT_FALSE(sala_join_from_json("abcd").has_value());
  EXPECT_FALSE(sala_join_from_json(nullptr).has_value());
  // A wrong type is refused, not converted: "yes" does not count as true.
  EXPECT_FALSE(sala_join_from_json({{"owner", "yes"}}).has_value());
}

TEST(RoomId, ThreeLowercaseGroups) {
  std::regex shape("^[a-z]{3}-[a-z]{4}-[a-z]{3}$");
  for (int i = 0; i < 50; ++i) {
    auto id = new_sala_id();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
  }
  // Each letter is a byte modulo 26: 25 gives z, 26 wraps to a, and 255 = 9 * 26 + 21 gives v. Ten
  // bytes make the 3-4-3 groups and the other six are not used.
  std::array<std::uint8_t, 16> b{0, 1, 25, 26, 27, 51, 52, 255, 3, 4};
  EXPECT_EQ(room_id_from_uuid(b), "abz-abza-vde");
}

TEST(ParticipantId, KeepsAllowedCharactersOrMakesOne) {
  EXPECT_EQ(participant_id("desktop"), "desktop");
  // Spaces and "!" are dropped wherever they stand, not just at the ends, while ":", ".", "_" and
  // "-" stay.
  EXPECT_EQ(participant_id(" a b:c.d_e-f! "), "ab:c.d_e-f");
  // Sixty characters are cut to 48.
  EXPECT_EQ(participant_id(std::string(60, 'x')), std::string(48, 'x'));
  std::regex made("^pc-[0-9a-f]{8}$");
  // When no allowed character is left, an id of "pc-" and eight hex digits is made up. Accented
  // letters are not allowed ones, so "çã" ends the same way.
  EXPECT_TRUE(std::regex_match(participant_id("  !! "), made));
  EXPECT_TRUE(std::regex_match(participant_id("çã"), made));
}

TEST(RoomHello, ByRole) {
  SalaJoin p{.room = "abcd", .speaks = "", .hears = "en", .displayName = "Ana"};
  // This JSON type sorts its keys, so the text can be compared whole. An empty speaks is sent as
  // "auto" and the voice is trimmed.
  EXPECT_EQ(
      room_hello(p, "pid", "  v1 ").dump(),
      R"({"display_name":"Ana","hears":"en","mode":"room","participant_id":"pid","role":"participant","room":"abcd","speaks":"auto","type":"hello","v":2,"voice":"v1"})");
  SalaJoin l{.room = "abcd", .speaks = "pt", .hears = "en", .role = "listener", .owner = true};
  // A listener's hello leaves out speaks and voice although both were given. The owner key appears
  // only when it is true.
  EXPECT_EQ(
      room_hello(l, "pid", "v1").dump(),
      R"({"display_name":"","hears":"en","mode":"room","owner":true,"participant_id":"pid","role":"listener","room":"abcd","type":"hello","v":2})");
  SalaJoin blank{.room = "abcd", .speaks = "pt", .hears = "en"};
  EXPECT_FALSE(room_hello(blank, "pid", "   ").contains("voice"));
  EXPECT_FALSE(room_hello(blank, "pid", "").contains("owner"));
  std::string name;
  for (int i = 0; i < 100; ++i) name += "é";
  SalaJoin longname{.room = "abcd", .hears = "en", .displayName = name};
  // size() counts bytes: "é" takes two in UTF-8, so 160 bytes are 80 whole letters of the 100.
  EXPECT_EQ(room_hello(longname, "p", "")["display_name"].get<std::string>().size(), 160u);
}

#include "support/app/recording_app.hpp"

TEST(RoomJoinStart, RefusedJoinStartsNothingAndAValidOneStarts) {
  velmora::test::RecordingApp app;
  int starts = 0;
  // Stands in for the engine start and counts its calls, which shows whether a refused join ever
  // got that far.
  room::StartWithJoin start = [&](AppHandle&, const SalaJoin& j) -> std::expected<void, std::string> {
    ++starts;
    if (j.room == "fail") return std::unexpected(std::string("falhou"));
    return {};
  };
  EXPECT_EQ(start_sala_blocking(app, {.room = "ab", .hears = "pt"}, start).error(), "invalid_room");
  EXPECT_EQ(starts, 0);
  auto ok = start_sala_blocking(app, {.room = "abcd", .hears = "pt", .role = "listener"}, start);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(ok->contains("status"));
  // The start's own error text comes back unchanged.
  EXPECT_EQ(start_sala_blocking(app, {.room = "fail", .hears = "pt", .role = "listener"}, start).error(), "falhou");
}

TEST(RoomSettings, NeedARunningRoom) {
  velmora::test::RecordingApp app;
  // The value is checked before the engine: a bad one is refused even though nothing runs.
  // Languages are trimmed but not lowercased, and "auto" is no language to hear in.
  EXPECT_EQ(set_sala_hears(app, " EN ").error(), "invalid_language");
  EXPECT_EQ(set_sala_hears(app, "auto").error(), "invalid_language");
  EXPECT_EQ(set_sala_hears(app, " en ").error(), "not_running");
  EXPECT_EQ(set_sala_call_voice(app, "Original").error(), "invalid_call_voice");
  // Unlike a language, the call voice is not trimmed, so the trailing space makes it invalid.
  EXPECT_EQ(set_sala_call_voice(app, "translated ").error(), "invalid_call_voice");
  EXPECT_EQ(set_sala_call_voice(app, "original").error(), "not_running");
  EXPECT_EQ(set_mic_muted(app, true).error(), "not_running");
  set_sala_volume(app, 3.0f);  // nothing runs: no effect, no error

  auto slot = engine::engine_slot(app);
  {
    std::lock_guard lock(slot->engine_mu);
    // An engine without a room: muting works because it needs only the microphone flags, while the
    // room settings still fail, each with its own code.
    slot->engine = std::make_unique<engine::RunningEngine>();
    slot->engine->mic_flags = std::make_shared<audio::CaptureFlags>();
  }
  EXPECT_EQ(set_sala_speaks(app, "de").error(), "not_in_sala");
  EXPECT_EQ(set_sala_call_voice(app, "original").error(), "not_auto");
  EXPECT_EQ(set_mic_muted(app, true).value_or(false), true);
  EXPECT_TRUE(slot->engine->mic_flags->muted.load());

  // A room run made by hand with no lane behind it. The test keeps the receiving end and reads the
  // commands a lane would take.
  auto run = std::make_shared<velmora::room::RoomRun>();
  run->tracks = session::new_track_table();
  run->hears = std::make_shared<session::SharedText>("pt");
  auto [tx, rx] = runtime::unbounded_channel<session::LaneCommand>();
  run->commands = std::move(tx);
  room_slot(app)->run = run;
  ASSERT_TRUE(set_sala_hears(app, " en ").has_value());
  // A change does two things: it updates the shared text at once and queues a command for the
  // lane.
  EXPECT_EQ(run->hears->get(), "en");
  auto cmd = rx.try_recv();
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(cmd->kind, session::LaneCommand::Kind::Hears);
  EXPECT_EQ(cmd->lang, "en");
  set_sala_volume(app, 3.0f);
  // The volume is held between 0 and 1.5, so 3.0 becomes 1.5 and -1.0 becomes 0. The first and the
  // last of the six tracks are checked, one on each side.
  EXPECT_EQ(run->tracks->gains[0]->left.load(), 1.5f);
  set_sala_volume(app, -1.0f);
  EXPECT_EQ(run->tracks->gains[5]->right.load(), 0.0f);
  rx.close();  // the room session has ended
  EXPECT_EQ(set_sala_speaks(app, "de").error(), "session_closed");
  // The refused "de" must leave no trace: the run's info takes a language only once its command
  // has been sent, so speaks is still empty while hears has "en".
  std::lock_guard lock(run->info_mu);
  EXPECT_EQ(run->info_speaks, "");
  EXPECT_EQ(run->info_hears, "en");
}

TEST(RoomJoinPlan, FlagsAndCheckOfTheJoin) {
  velmora::test::RecordingApp app;
  auto listener = room_join_plan(app, {.room = "abcd", .hears = "en", .role = "listener"});
  EXPECT_FALSE(listener.participant);
  EXPECT_FALSE(listener.invalid.has_value());
  auto original = room_join_plan(app, {.room = "abcd", .speaks = "pt", .hears = "en", .callVoice = "original"});
  EXPECT_TRUE(original.participant);
  EXPECT_TRUE(original.call_voice_original);
  // A refused join still yields a plan, with the reason in invalid, so whoever uses a plan has to
  // look there first.
  auto bad = room_join_plan(app, {.room = "abcd", .hears = "xx"});
  EXPECT_EQ(bad.invalid, std::optional<std::string>("invalid_language"));
  EXPECT_TRUE(static_cast<bool>(listener.build));
}
