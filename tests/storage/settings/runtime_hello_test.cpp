// The runtime override, the lane hellos, the reconnect signature and the small
// engine-start helpers.
#include "base/common/json.hpp"
#include "storage/settings/engine_hooks.hpp"
#include "storage/settings/hello.hpp"
#include "storage/settings/normalize.hpp"
#include "storage/settings/runtime.hpp"

#include "support/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace velmora {
namespace {

using test::ScopedEnv;

// Unset fields read as empty text or false instead of being absent. Comparing the whole dump also
// fixes the order of the keys.
TEST(Runtime, SlotStartsEmptyAndIsReplacedWhole) {
  test::RecordingApp app;
  app.states().manage<Runtime>(make_runtime_state());
  EXPECT_EQ(get_runtime(app).dump(), R"({"serverUrl":"","token":"","voiceId":"","signedIn":false,"userEmail":""})");
  // An unknown key is ignored and missing keys take their defaults. The token keeps its blanks in
  // the slot; they are trimmed only when apply_runtime_override uses it.
  auto r = runtime_override_from_json(json::parse(R"({"token":" t1 ","extra":5})"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(set_runtime(app, *r));
  EXPECT_EQ(get_runtime(app)["token"], " t1 ");
  EXPECT_EQ(get_runtime(app)["signedIn"], false);
  // A wrong type is refused with this exact text and not converted, so "yes" never becomes true.
  EXPECT_EQ(runtime_override_from_json(json::parse(R"({"signedIn":"yes"})")).error(),
            "invalid type: string \"yes\", expected a boolean");
}

TEST(Runtime, SetRuntimeStartsTheReconnectCheck) {
  // Counts the calls of schedule_hello_check and reports a running engine; the other hook does
  // nothing.
  struct Hooks : EngineHooks {
    int checks = 0;
    bool engine_running() const override { return true; }
    void apply_settings_change(const Settings&) override {}
    void schedule_hello_check() override { ++checks; }
  };
  test::RecordingApp app;
  app.states().manage<Runtime>(make_runtime_state());
  // Shared ownership lets the test read the counter after the hooks have been registered with the
  // app.
  auto hooks = std::make_shared<Hooks>();
  register_engine_hooks(app, hooks);
  // Even an override equal to the defaults asks for one check: set_runtime does not compare it
  // with the old value first.
  ASSERT_TRUE(set_runtime(app, RuntimeOverride{}));
  EXPECT_EQ(hooks->checks, 1);
}

TEST(Runtime, ApplyOverride) {
  // One case of the server address rule; forced is passed straight on as the last argument of
  // apply_runtime_override.
  struct Case {
    const char* name;
    const char* stored_server;
    const char* override_server;
    bool forced;
    const char* expected;
  };
  // A blank override leaves the stored address alone, and any other is trimmed and wins. With
  // forced set the stored address wins instead, unless it is empty or still has the <pod>
  // placeholder, since there is then nothing usable to keep.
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
  // The values follow the field order: server, token, voice, signedIn, userEmail. Each text is
  // judged by itself, so the token is replaced by the trimmed "t1" while the blank voice leaves
  // "v0" in place.
  RuntimeOverride r{"", " t1 ", "  ", true, "a@b"};
  auto out = apply_runtime_override(s, r, false);
  EXPECT_EQ(out.token, "t1");
  EXPECT_EQ(out.voiceId, "v0");
}

// The answer is true only when the first flag is set, both last flags are clear and the token is
// usable. The token is trimmed before it is judged, so blanks alone, or "stub-value" with blanks
// around it, are refused.
TEST(Runtime, UseSessionTicket) {
  EXPECT_TRUE(use_session_ticket(true, "real", false, false));
  EXPECT_FALSE(use_session_ticket(true, "stub-value", false, false));
  EXPECT_FALSE(use_session_ticket(true, "  stub-value ", false, false));
  EXPECT_FALSE(use_session_ticket(true, "real", true, false));
  EXPECT_FALSE(use_session_ticket(true, "real", false, true));
  EXPECT_FALSE(use_session_ticket(false, "real", false, false));
  EXPECT_FALSE(use_session_ticket(true, "   ", false, false));
}

class Hello : public ::testing::Test {
 protected:
  // The three variables that outrank LANG are cleared, so the locale is the same on every machine.
  ScopedEnv a_{"LANGUAGE", nullptr}, b_{"LC_ALL", nullptr}, c_{"LC_MESSAGES", nullptr}, d_{"LANG", "pt_BR.UTF-8"};
};

// The two lanes mirror each other: "out" goes from myLang to targetLang, and "in" comes back to
// myLang.
TEST_F(Hello, LaneHellos) {
  Settings s;
  s.myLang = "pt";
  s.targetLang = "es";
  s.token = "tok";
  s.voiceId = "  v1 ";
  // Comparing the whole text also proves that no other key is sent. The voice is trimmed to "v1",
  // and the keys come out in alphabetical order.
  EXPECT_EQ(
      build_lane_hello(s, "out").dump(),
      R"({"dst":"es","echo_guard":true,"mode":"out","room_visibility":"private","session":"desktop","src":"pt","token":"tok","type":"hello","voice":"v1"})");
  // With no other languages listed the source is "auto". This lane adds passthrough and carries
  // neither voice nor room_visibility.
  EXPECT_EQ(
      build_lane_hello(s, "in").dump(),
      R"({"dst":"pt","echo_guard":true,"mode":"in","passthrough":true,"session":"desktop","src":"auto","token":"tok","type":"hello"})");
  // A single language goes into src alone; src_langs appears only when there are several to choose
  // from.
  s.otherLangs = {"fr"};
  EXPECT_EQ(build_lane_hello(s, "in")["src"], "fr");
  EXPECT_FALSE(build_lane_hello(s, "in").contains("src_langs"));
  // EN is lower-cased, and pt, the user's own language, and es are left out. The rest keep their
  // order, and the first of them is also src.
  s.otherLangs = {"EN", "fr", "pt", "de", "es"};
  auto in = build_lane_hello(s, "in");
  EXPECT_EQ(in["src"], "en");
  EXPECT_EQ(in["src_langs"], json::parse(R"(["en","fr","de"])"));
  s.voiceId = "   ";
  s.token = "";
  EXPECT_FALSE(build_lane_hello(s, "out").contains("voice"));
  EXPECT_FALSE(build_lane_hello(s, "out").contains("token"));
  // Only an empty token is left out. One blank is sent as it stands, unlike the voice, which is
  // trimmed before the test for emptiness.
  s.token = " ";
  EXPECT_EQ(build_lane_hello(s, "out")["token"], " ");
}

TEST_F(Hello, SignatureChangesOnlyWithWhatTheServerHears) {
  Settings base;
  base.myLang = "pt";
  base.targetLang = "fr";
  base.otherLangs = {"de"};
  const std::string sig = engine_config_signature(base);
  // The signature ends with the two direction flags, both true here, which is why the "direction"
  // case changes it.
  EXPECT_TRUE(sig.ends_with("|truetrue"));
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool changes;
  };
  // The first five cases must keep the signature. Token and session are in the hello but not
  // counted, and the others vanish on the way: "FR" is lower-cased, "xx" is not a known language
  // and a blank voice is not sent.
  const std::vector<Case> cases = {
      {"token", [](Settings& s) { s.token = "new"; }, false},
      {"session", [](Settings& s) { s.sessionId = "other"; }, false},
      {"target case", [](Settings& s) { s.targetLang = "FR"; }, false},
      {"unlisted other added", [](Settings& s) { s.otherLangs.push_back("xx"); }, false},
      {"voice blanks", [](Settings& s) { s.voiceId = "  "; }, false},
      {"own language", [](Settings& s) { s.myLang = "en"; }, true},
      {"other language", [](Settings& s) { s.targetLang = "it"; }, true},
      {"other languages",
       [](Settings& s) {
         s.otherLangs = {"de", "it"};
       },
       true},
      {"voice", [](Settings& s) { s.voiceId = " v "; }, true},
      {"visibility", [](Settings& s) { s.roomVisibility = "public"; }, true},
      {"direction", [](Settings& s) { s.translateIn = false; }, true},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy of base, so a difference comes from that one change.
    Settings s = base;
    c.change(s);
    EXPECT_EQ(engine_config_signature(s) != sig, c.changes) << c.name;
  }
  // Key order of a hello never matters.
  json a = json::object(), b = json::object();
  // The same two keys are inserted in opposite order, and the fingerprints must still match.
  a["x"] = 1;
  a["a"] = 2;
  b["a"] = 2;
  b["x"] = 1;
  EXPECT_EQ(hello_fingerprint(a), hello_fingerprint(b));
}

// The pair is left gain, then right gain. The ear is matched exactly, so "Left" counts as both
// ears, and the volume is clamped to 0 to 1: 1.7 gives 1 and -0.2 gives 0.
TEST(Helpers, MonitorEarGains) {
  EXPECT_EQ(monitor_ear_gains("Left", 0.5f), std::make_pair(0.5f, 0.5f));
  EXPECT_EQ(monitor_ear_gains("right", 1.7f), std::make_pair(0.0f, 1.0f));
  EXPECT_EQ(monitor_ear_gains("left", 0.4f), std::make_pair(0.4f, 0.0f));
  EXPECT_EQ(monitor_ear_gains("both", -0.2f), std::make_pair(0.0f, 0.0f));
}

// Outer blanks and letter case are ignored, but the rest must match whole: an inner space or an
// extra letter fails.
TEST(Helpers, SpeakerMarker) {
  EXPECT_TRUE(is_speaker_marker("  VELMORA:SPEAKER \t"));
  EXPECT_FALSE(is_speaker_marker("velmora: speaker"));
  EXPECT_FALSE(is_speaker_marker("velmora:speakers"));
}

TEST(Helpers, RandomBase64Id) {
  std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(random_base64_id(zero), "AAAAAAAAAAAA");
  std::array<std::uint8_t, 16> ff{};
  for (int i = 0; i < 9; ++i) ff[i] = 0xFF;
  // Twelve characters of six bits hold 72 bits, which is the first nine bytes. Byte 12 is past
  // them, so setting it must not show in the result.
  ff[12] = 7;
  EXPECT_EQ(random_base64_id(ff), "____________");
  // A version-4 UUID: byte 6 is 0x4?, so the 9th character is one of Q R S T.
  std::array<std::uint8_t, 16> uuid{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80};
  auto id = random_base64_id(uuid);
  // For example, 4d ef 80 splits into the six-bit values 19, 30, 62 and 0, which are T, e, - and
  // A.
  EXPECT_EQ(id, "EjRWeJq8Te-A");
  EXPECT_NE(std::string("QRST").find(id[8]), std::string::npos);
  // Fresh identifiers come from version-4 UUIDs too, in the URL-safe alphabet.
  for (int i = 0; i < 64; ++i) {
    auto fresh = random_base64_id();
    // A wrong length ends the test here, before the ninth character is read.
    ASSERT_EQ(fresh.size(), 12u);
    EXPECT_EQ(fresh.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(std::string("QRST").find(fresh[8]), std::string::npos) << fresh;
  }
}

TEST(Helpers, OriginalModeBlocksAndReopensTheQueue) {
  // The smallest queue the helper can work with: a blocked flag, and samples that are emptied
  // through the clear function passed in.
  struct Queue {
    std::atomic<bool> blocked{false};
    std::vector<int> samples{1, 2, 3};
  } q;
  auto clear = [](Queue& x) { x.samples.clear(); };
  std::atomic<float> level{0.0f};
  Settings s;
  // Hearing the original sets full level, blocks the queue and drops what was waiting in it, so no
  // old samples play later.
  s.hearOriginal = true;
  apply_original_mode(level, s, q, clear);
  EXPECT_EQ(level.load(), 1.0f);
  EXPECT_TRUE(q.blocked.load());
  EXPECT_TRUE(q.samples.empty());
  s.hearOriginal = false;
  s.originalBed = true;
  s.originalBedLevel = 0.6f;
  // The queue is filled again to show that leaving the mode only unblocks it: this sample must
  // survive the call. The bed level of 0.6 is capped at 0.5.
  q.samples = {4};
  apply_original_mode(level, s, q, clear);
  EXPECT_EQ(level.load(), 0.5f);
  EXPECT_FALSE(q.blocked.load());
  EXPECT_EQ(q.samples.size(), 1u);
  s.originalBed = false;
  apply_original_mode(level, s, q, clear);
  EXPECT_EQ(level.load(), 0.0f);
}

// firstTest is checked by itself too, so its loss would show even if the comparison of records did
// not cover it.
TEST(Helpers, CloneKeepsFirstTest) {
  Settings s;
  s.firstTest = true;
  s.voices.push_back({"a", "b", "c"});
  Settings c = clone_settings(s);
  EXPECT_EQ(c, s);
  EXPECT_TRUE(c.firstTest);
}

}  // namespace
}  // namespace velmora
