// The runtime override, and the small helpers beside the settings (the speaker
// marker, the random link identifier).
#include "base/common/json.hpp"
#include "base/common/random_id.hpp"
#include "storage/settings/changes.hpp"
#include "storage/settings/normalize.hpp"
#include "storage/settings/runtime.hpp"

#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace velmora {
namespace {

using test::ScopedEnv;

// Before anything is set the slot already answers with a full record of empty texts and false.
TEST(Runtime, SlotStartsEmptyAndIsReplacedWhole) {
  test::RecordingApp app;
  app.states().manage<Runtime>(make_runtime_state());
  EXPECT_EQ(get_runtime(app).dump(), R"({"serverUrl":"","token":"","voiceId":"","signedIn":false,"userEmail":""})");
  // The unknown key is ignored and the missing ones get defaults. The blanks around the token are
  // stored as they came.
  auto r = runtime_override_from_json(json::parse(R"({"token":" t1 ","extra":5})"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(set_runtime(app, *r));
  EXPECT_EQ(get_runtime(app)["token"], " t1 ");
  EXPECT_EQ(get_runtime(app)["signedIn"], false);
  EXPECT_EQ(runtime_override_from_json(json::parse(R"({"signedIn":"yes"})")).error(),
            "invalid type: string \"yes\", expected a boolean");
}

TEST(Runtime, SetRuntimePublishesTheChange) {
  test::RecordingApp app;
  app.states().manage<Runtime>(make_runtime_state());
  std::vector<SettingsChange::Kind> changes;
  // Only the kind of each change is kept, which is enough to count the changes and tell them
  // apart.
  subscribe_settings(app, [&](AppHandle&, const SettingsChange& c) { changes.push_back(c.kind); });
  ASSERT_TRUE(set_runtime(app, RuntimeOverride{}));
  // Exactly one change is published, even though the override equals what the slot already held.
  EXPECT_EQ(changes, std::vector<SettingsChange::Kind>{SettingsChange::Kind::RuntimeSet});
}

TEST(Runtime, ApplyOverride) {
  struct Case {
    const char* name;
    const char* stored_server;
    const char* override_server;
    bool forced;
    const char* expected;
  };
  // The forced rows show when a stored address wins: it must be neither empty nor a <pod>
  // placeholder. Without forced, an override that is not blank wins after trimming.
  for (const auto& c : std::vector<Case>{{"blank override", "wss://a", "  ", false, "wss://a"},
                                         {"views win", "wss://a", " wss://b ", false, "wss://b"},
                                         {"forced keeps stored", "wss://a", "wss://b", true, "wss://a"},
                                         {"forced placeholder", "wss://<pod>-8010.x", "wss://b", true, "wss://b"},
                                         {"forced empty", "", "wss://b", true, "wss://b"}}) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.serverUrl = c.stored_server;
    RuntimeOverride r;
    r.serverUrl = c.override_server;
    EXPECT_EQ(apply_runtime_override(s, r, c.forced).serverUrl, c.expected);
  }
  Settings s;
  s.token = "t0";
  s.voiceId = "v0";
  // Fields are merged one by one: " t1 " replaces the token as "t1", while the blank voice keeps
  // "v0".
  RuntimeOverride r{"", " t1 ", "  ", true, "a@b"};
  auto out = apply_runtime_override(s, r, false);
  EXPECT_EQ(out.token, "t1");
  EXPECT_EQ(out.voiceId, "v0");
}

// Each refusal differs from the accepted first call in one argument. The token is compared after
// trimming, so blanks around "stub-value" do not let it through.
TEST(Runtime, UseSessionTicket) {
  EXPECT_TRUE(use_session_ticket(true, "real", false, false));
  EXPECT_FALSE(use_session_ticket(true, "stub-value", false, false));
  EXPECT_FALSE(use_session_ticket(true, "  stub-value ", false, false));
  EXPECT_FALSE(use_session_ticket(true, "real", true, false));
  EXPECT_FALSE(use_session_ticket(true, "real", false, true));
  EXPECT_FALSE(use_session_ticket(false, "real", false, false));
  EXPECT_FALSE(use_session_ticket(true, "   ", false, false));
}

// The marker is matched without regard to case or outer blanks, but as a whole, so a longer word
// is no match.
TEST(Helpers, SpeakerMarker) {
  EXPECT_TRUE(is_speaker_marker("  VELMORA:SPEAKER \t"));
  EXPECT_FALSE(is_speaker_marker("velmora: speaker"));
  EXPECT_FALSE(is_speaker_marker("velmora:speakers"));
}

TEST(Helpers, RandomBase64Id) {
  std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(random_base64_id(zero), "AAAAAAAAAAAA");
  std::array<std::uint8_t, 16> ff{};
  // Only the first nine bytes count: 72 bits make twelve characters of six bits. All ones is 63,
  // the underscore of the URL-safe alphabet, and the 7 in byte 12 must leave no trace.
  for (int i = 0; i < 9; ++i) ff[i] = 0xFF;
  ff[12] = 7;
  EXPECT_EQ(random_base64_id(ff), "____________");
  // A version-4 UUID: byte 6 is 0x4?, so the 9th character is one of Q R S T.
  std::array<std::uint8_t, 16> uuid{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80};
  auto id = random_base64_id(uuid);
  // The ninth character comes from the top six bits of byte 6: 0x4d gives 19, the letter T.
  EXPECT_EQ(id, "EjRWeJq8Te-A");
  EXPECT_NE(std::string("QRST").find(id[8]), std::string::npos);
  // Fresh identifiers come from version-4 UUIDs too, in the URL-safe alphabet.
  for (int i = 0; i < 64; ++i) {
    auto fresh = random_base64_id();
    // The length is asserted first because the ninth character is read below.
    ASSERT_EQ(fresh.size(), 12u);
    EXPECT_EQ(fresh.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(std::string("QRST").find(fresh[8]), std::string::npos) << fresh;
  }
}

}  // namespace
}  // namespace velmora
