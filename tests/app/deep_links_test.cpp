// Room-link parsing and the two link queues.
#include <gtest/gtest.h>

#include "app/deep_links.hpp"
#include "app/state.hpp"
#include "base/common/json.hpp"
#include "support/app/recording_app.hpp"

using namespace velmora;
using namespace velmora::app;

TEST(SalaLink, ParsesRoomLanguagesAndGo) {
  struct Case {
    const char* text;
    std::optional<SalaLink> expect;
  };
  // Language codes are matched in lower case, and an unknown one leaves the field empty without
  // spoiling the link. When hear is repeated the last value wins even if it is unusable, so en
  // then xx gives an empty field. The go flag works differently: one exact go=1 is enough, and a
  // later go=0 does not undo it.
  const Case cases[] = {
      {"velmora://sala/abc-defg-hij?hear=EN&speak=pt&go=1", SalaLink{"abc-defg-hij", "en", "pt", true, false}},
      {"  velmora://sala/abc-defg-hij//  ", SalaLink{"abc-defg-hij", "", "", false, false}},
      {"velmora://sala/ab?hear=en", SalaLink{"", "", "", false, true}},
      {"velmora://sala/a%20b", SalaLink{"", "", "", false, true}},
      {"velmora://sala/aaaa?hear=pt-PT", SalaLink{"aaaa", "", "", false, false}},  // pt-pt is not a code
      {"velmora://sala/aaaa?hear=en&hear=xx", SalaLink{"aaaa", "", "", false, false}},
      {"velmora://sala/aaaa?hear=xx&hear=en", SalaLink{"aaaa", "en", "", false, false}},
      {"velmora://sala/aaaa?go=1&go=0", SalaLink{"aaaa", "", "", true, false}},
      {"velmora://sala/aaaa?go=true&GO=1&go=10", SalaLink{"aaaa", "", "", false, false}},
      {"velmora://sala/Room_01?speak=Pt", SalaLink{"Room_01", "", "pt", false, false}},
      {"velmora://sala/", SalaLink{"", "", "", false, true}},
      {"velmora://sala", std::nullopt},
      {"VELMORA://sala/abcd", std::nullopt},
      {"velmora://auth/callback", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_sala_link(c.text), c.expect) << c.text;
  }
  // The longest room accepted is 64 characters; one more makes the link invalid.
  EXPECT_TRUE(parse_sala_link("velmora://sala/" + std::string(64, 'a'))->invalid == false);
  EXPECT_TRUE(parse_sala_link("velmora://sala/" + std::string(65, 'a'))->invalid);
}

TEST(SalaLinks, KeepsTheFiveNewestWithoutDuplicates) {
  SalaLinks q;
  std::vector<SalaLink> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({"room" + std::to_string(i)});
  // Room0 to room6 arrive in one call, and the two oldest fall off the front, which leaves room2
  // first.
  queue_sala_links(q, seven);
  ASSERT_EQ(q.links.size(), 5u);
  EXPECT_EQ(q.links.front().room, "room2");
  // The queue held room2 to room6. Taking out the older room3 and appending the new one gives
  // room2, room4, room5, room6, room3, so index 1 is now room4.
  queue_sala_links(q, {SalaLink{"room3"}});
  ASSERT_EQ(q.links.size(), 5u);
  EXPECT_EQ(q.links.back().room, "room3");  // moved to the end, not repeated
  EXPECT_EQ(q.links[1].room, "room4");
}

TEST(DeepLinks, QueueingRuleTrimsBoundsAndDeduplicates) {
  DeepLinks q;
  EXPECT_TRUE(queue_sign_in_link_locked(q, "  velmora://auth/callback?code=1\n"));
  // The first link was stored trimmed, so the same address without the blanks counts as a
  // duplicate.
  EXPECT_FALSE(queue_sign_in_link_locked(q, "velmora://auth/callback?code=1"));
  EXPECT_FALSE(queue_sign_in_link_locked(q, "https://auth/callback"));
  EXPECT_FALSE(queue_sign_in_link_locked(q, "velmora://auth/callback?code=\xff\xfe"));  // not UTF-8
  // The prefix is 15 characters long, so this link is exactly 4096 and still fits; the added y
  // below makes 4097.
  std::string long_link = "velmora://auth/" + std::string(4096 - 15, 'x');
  EXPECT_TRUE(queue_sign_in_link_locked(q, long_link));
  EXPECT_FALSE(queue_sign_in_link_locked(q, long_link + "y"));
  EXPECT_EQ(q.links.front(), "velmora://auth/callback?code=1");
  // A flood from outside cannot grow the queue without end.
  for (int i = 0; i < 100; ++i) queue_sign_in_link_locked(q, "velmora://auth/" + std::to_string(i));
  // The last link offered is at the back, so a full queue drops its oldest entries instead of
  // refusing new ones.
  EXPECT_EQ(q.links.size(), kMaxQueuedSignInLinks);
  EXPECT_EQ(q.links.back(), "velmora://auth/99");
}

TEST(DeepLinks, StartLinksAreQueuedAndTakenOnce) {
  test::RecordingApp app;
  // The functions below receive only the app, so both queues have to be among its managed states
  // first.
  app.states().manage<DeepLinks>(std::make_shared<DeepLinks>());
  app.states().manage<SalaLinks>(std::make_shared<SalaLinks>());
  queue_start_links(app,
                    {"velmora://auth/callback#access_token=x", "velmora://sala/abcd?go=1", "velmora://other/thing"});
  // Taking a queue empties it, hence the second, empty answer. The link to "other" lands in
  // neither queue.
  EXPECT_EQ(take_deep_links(app).dump(), R"(["velmora://auth/callback#access_token=x"])");
  EXPECT_EQ(take_deep_links(app).dump(), "[]");
  EXPECT_EQ(take_sala_links(app).dump(), R"([{"room":"abcd","hear":"","speak":"","go":true,"invalid":false}])");
  EXPECT_EQ(take_sala_links(app).dump(), "[]");
  EXPECT_TRUE(app.events().empty());  // links the process started with announce nothing
}
