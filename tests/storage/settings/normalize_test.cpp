// The repair step every loaded or received record passes.
#include "base/common/json.hpp"
#include "storage/settings/normalize.hpp"
#include "storage/settings/text.hpp"

#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace velmora {
namespace {

using test::ScopedEnv;

// Every test runs without the server/token/voice overrides unless it sets them.
class Normalize : public ::testing::Test {
 protected:
  // A null value leaves the variable unset, so an address exported in the developer's own shell
  // cannot reach serverUrl and change a result.
  ScopedEnv a_{"VT_SERVER_URL", nullptr};
  ScopedEnv b_{"VT_FORCE_ENV", nullptr};
  ScopedEnv c_{"VT_TOKEN", nullptr};
  ScopedEnv d_{"VT_VOICE_ID", nullptr};
  // LANGUAGE, LC_ALL and LC_MESSAGES outrank LANG in the usual lookup order, so they are cleared
  // and LANG alone decides. Anything derived from the locale is then the same on every machine.
  ScopedEnv lang_{"LANGUAGE", nullptr};
  ScopedEnv lcall_{"LC_ALL", nullptr};
  ScopedEnv lcmsg_{"LC_MESSAGES", nullptr};
  ScopedEnv lang2_{"LANG", "pt_BR.UTF-8"};
};

// One row of the table: set changes fields of a fresh default record, and check looks at what
// normalize_settings made of it. A row may rely on the defaults for the fields its set leaves
// alone.
struct Rule {
  const char* name;
  std::function<void(Settings&)> set;
  std::function<void(const Settings&)> check;
};

// Runs the rows one by one, each as set, normalize, check. A new rule needs only a new row, and
// the order of rows has no effect.
TEST_F(Normalize, RuleTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Rule> rules = {
      {"pinned directions and gate",
       [](Settings& s) {
         // The stored values of these fields do not survive: false comes back as true, and 1000
         // comes back as 300.
         s.translateIn = false;
         s.callGate = false;
         s.gateMs = 1000;
       },
       [](const Settings& s) {
         EXPECT_TRUE(s.translateIn && s.translateOut && s.callGate);
         EXPECT_EQ(s.gateMs, 300u);
       }},
      {"mic device cleared",
       [](Settings& s) {
         // Both device names are emptied, not only the microphone the row is named after.
         s.micDevice = "USB Mic";
         s.phonesDevice = "Phones";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.micDevice, "");
         EXPECT_EQ(s.phonesDevice, "");
       }},
      {"cable replaced", [](Settings& s) { s.cableDevice = "Speakers"; },
       [](const Settings& s) { EXPECT_EQ(s.cableDevice, "CABLE Input"); }},
      {"cable lower case kept", [](Settings& s) { s.cableDevice = "cable input"; },
       [](const Settings& s) { EXPECT_EQ(s.cableDevice, "cable input"); }},
      {"double utf8 repaired",
       [](Settings& s) {
         // The letter é is C3 A9 in UTF-8. Read as two Latin-1 characters and encoded again, C3
         // becomes C3 83 and A9 becomes C2 A9, which is the text set here; the repair must give
         // back the two bytes. The literal is split before "dia" because a hex escape takes every
         // hex digit that follows, and the d would be swallowed into it.
         s.callCapture =
             "Fone (M\xC3\x83\xC2\xA9"
             "dia)";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.callCapture,
                   "Fone (M\xC3\xA9"
                   "dia)");
       }},
      {"repaired cable name accepted", [](Settings& s) { s.cableDevice = "1- CABLE Input (VB-Audio Virtual Cable)"; },
       [](const Settings& s) { EXPECT_EQ(s.cableDevice, "1- CABLE Input (VB-Audio Virtual Cable)"); }},
      {"cable with more channels replaced", [](Settings& s) { s.cableDevice = "CABLE Input 16ch"; },
       [](const Settings& s) { EXPECT_EQ(s.cableDevice, "CABLE Input"); }},
      {"virtual call capture dropped",
       [](Settings& s) { s.callCapture = "loopback:CABLE Output (VB-Audio Virtual Cable)"; },
       [](const Settings& s) { EXPECT_EQ(s.callCapture, ""); }},
      {"voicemeeter kept", [](Settings& s) { s.callCapture = "loopback:VoiceMeeter Out B1"; },
       [](const Settings& s) { EXPECT_EQ(s.callCapture, "loopback:VoiceMeeter Out B1"); }},
      {"speaker marker kept", [](Settings& s) { s.callCapture = " VELMORA:SPEAKER "; },
       [](const Settings& s) { EXPECT_EQ(s.callCapture, " VELMORA:SPEAKER "); }},
      {"headset kept", [](Settings& s) { s.callCapture = "loopback:Headset"; },
       [](const Settings& s) { EXPECT_EQ(s.callCapture, "loopback:Headset"); }},
      {"server trimmed", [](Settings& s) { s.serverUrl = "  wss://a/ws \t"; },
       [](const Settings& s) { EXPECT_EQ(s.serverUrl, "wss://a/ws"); }},
      {"session blank", [](Settings& s) { s.sessionId = "   "; },
       [](const Settings& s) { EXPECT_EQ(s.sessionId, "desktop"); }},
      {"voices cleaned",
       [](Settings& s) {
         // Entry 1 goes for the bracketed tag in its second value and entry 2 because that value
         // is blank. Entries 3 and 4 stay in stored order, B before A, so the list is filtered but
         // not sorted.
         s.voices = {{"1", "[VOZES_DO_USUARIO] Minha voz", "g"}, {"2", " ", "g"}, {"3", "B", "g"}, {"4", "A", "g"}};
       },
       [](const Settings& s) {
         // ASSERT_EQ returns from this lambda only: a wrong size skips the indexing below, and the
         // loop still goes on to the next rule.
         ASSERT_EQ(s.voices.size(), 2u);
         EXPECT_EQ(s.voices[0].id, "3");
         EXPECT_EQ(s.voices[1].id, "4");
       }},
      {"account placeholder", [](Settings& s) { s.account.name = "x [CONTA_DO_USUARIO]"; },
       [](const Settings& s) { EXPECT_EQ(s.account.name, ""); }},
      {"tour, activation, mode",
       [](Settings& s) {
         // Values that are not accepted fall back, "Done" to the empty text and "PTT" to "always",
         // while "toggle" passes unchanged.
         s.tourState = "Done";
         s.activation = "PTT";
         s.pttMode = "toggle";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.tourState, "");
         EXPECT_EQ(s.activation, "always");
         EXPECT_EQ(s.pttMode, "toggle");
       }},
      {"ptt keys",
       [](Settings& s) {
         // Blanks are dropped before neighbouring repeats are merged: without the empty entry the
         // first two Ctrl stand side by side and become one. The last Ctrl stays because Alt is
         // between them, so this is not a removal of all duplicates.
         s.pttKeys = {"Ctrl", "", "Ctrl", "Alt", "Ctrl"};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.pttKeys, (std::vector<std::string>{"Ctrl", "Alt", "Ctrl"}));
       }},
      {"ptt keys blanks",
       [](Settings& s) {
         // A list holding nothing but blanks ends up empty, not as a list with one blank key.
         s.pttKeys = {" ", ""};
       },
       [](const Settings& s) { EXPECT_TRUE(s.pttKeys.empty()); }},
      {"ptt release high", [](Settings& s) { s.pttReleaseMs = 5000; },
       [](const Settings& s) { EXPECT_EQ(s.pttReleaseMs, 3000u); }},
      {"ptt release zero", [](Settings& s) { s.pttReleaseMs = 0; },
       [](const Settings& s) { EXPECT_EQ(s.pttReleaseMs, 0u); }},
      {"opacity low", [](Settings& s) { s.barOpacity = 10; }, [](const Settings& s) { EXPECT_EQ(s.barOpacity, 40); }},
      {"opacity high", [](Settings& s) { s.barOpacity = 255; },
       [](const Settings& s) { EXPECT_EQ(s.barOpacity, 100); }},
      {"collapse and reminder",
       [](Settings& s) {
         // A collapse time of 7 is not kept and comes back as 5, while a reminder of 10 minutes
         // passes unchanged.
         s.barAutoCollapseS = 7;
         s.meetingReminderMin = 10;
       },
       [](const Settings& s) {
         EXPECT_EQ(s.barAutoCollapseS, 5u);
         EXPECT_EQ(s.meetingReminderMin, 10u);
       }},
      {"scale low", [](Settings& s) { s.barScale = 0.49f; }, [](const Settings& s) { EXPECT_EQ(s.barScale, 1.0f); }},
      {"scale max", [](Settings& s) { s.barScale = 2.0f; }, [](const Settings& s) { EXPECT_EQ(s.barScale, 2.0f); }},
      {"scale inf", [inf](Settings& s) { s.barScale = inf; }, [](const Settings& s) { EXPECT_EQ(s.barScale, 1.0f); }},
      {"compact wave", [](Settings& s) { s.barCompact = "wave"; },
       [](const Settings& s) { EXPECT_EQ(s.barCompact, "caption"); }},
      {"compact none", [](Settings& s) { s.barCompact = "none"; },
       [](const Settings& s) { EXPECT_EQ(s.barCompact, "buttons"); }},
      {"anchor and accent",
       [](Settings& s) {
         // Neither value is accepted, so each gets its fallback. Upper case counts for the accent:
         // "Blue" is refused here, unlike captionMode below, where "Island" is turned into
         // "island".
         s.barAnchor = "left";
         s.barAccent = "Blue";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.barAnchor, "top-center");
         EXPECT_EQ(s.barAccent, "green");
       }},
      {"caption rooms", [](Settings& s) { s.captionMode = "rooms"; },
       [](const Settings& s) { EXPECT_EQ(s.captionMode, "below"); }},
      {"caption case", [](Settings& s) { s.captionMode = "Island"; },
       [](const Settings& s) { EXPECT_EQ(s.captionMode, "island"); }},
      {"languages",
       [](Settings& s) {
         // The two languages fall back differently: the own language becomes empty, the target
         // becomes "en". "PT" in capitals is not taken as "pt".
         s.myLang = "PT";
         s.targetLang = "xx";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.myLang, "");
         EXPECT_EQ(s.targetLang, "en");
       }},
      {"ui locale", [](Settings& s) { s.uiLocale = "pt-PT"; }, [](const Settings& s) { EXPECT_EQ(s.uiLocale, ""); }},
      {"ui locale kept", [](Settings& s) { s.uiLocale = "zh-Hans"; },
       [](const Settings& s) { EXPECT_EQ(s.uiLocale, "zh-Hans"); }},
      {"visibility and voice mode",
       [](Settings& s) {
         s.roomVisibility = "Public";
         s.voiceMode = "original";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.roomVisibility, "private");
         EXPECT_EQ(s.voiceMode, "original");
       }},
      {"caption free width 0",
       [](Settings& s) {
         // One side out of range drops the whole rectangle; it is not clamped to a usable size.
         s.captionFree = Rect{0, 0, 0, 10};
       },
       [](const Settings& s) { EXPECT_FALSE(s.captionFree); }},
      {"caption free height 20001",
       [](Settings& s) {
         // This is one past the largest side that the next row shows to be kept.
         s.captionFree = Rect{0, 0, 10, 20001};
       },
       [](const Settings& s) { EXPECT_FALSE(s.captionFree); }},
      {"caption free edges kept",
       [](Settings& s) {
         // Both limits are inclusive, 20000 for the width and 1 for the height, and a negative x
         // is allowed.
         s.captionFree = Rect{-5, 3, 20000, 1};
       },
       [](const Settings& s) { EXPECT_TRUE(s.captionFree); }},
      {"camera delay", [](Settings& s) { s.cameraDelay.manualMs = 9000; },
       [](const Settings& s) { EXPECT_EQ(s.cameraDelay.manualMs, 4000u); }},
      {"legacy other lang",
       [](Settings& s) {
         // With no otherLangs stored, the old single value moves into the list and its own field
         // is emptied.
         s.myLang = "pt";
         s.otherLang = "fr";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.otherLangs, std::vector<std::string>{"fr"});
         EXPECT_EQ(s.otherLang, "");
       }},
      {"legacy other lang discarded",
       [](Settings& s) {
         // When the list already has an entry it wins, and the old value is thrown away instead of
         // being appended. The old field is emptied in this case too.
         s.otherLang = "fr";
         s.otherLangs = {"de"};
       },
       [](const Settings& s) {
         EXPECT_EQ(s.otherLangs, std::vector<std::string>{"de"});
         EXPECT_EQ(s.otherLang, "");
       }},
      {"bed level", [](Settings& s) { s.originalBedLevel = 0.6f; },
       [](const Settings& s) { EXPECT_EQ(s.originalBedLevel, 0.5f); }},
      {"bed level nan", [](Settings& s) { s.originalBedLevel = std::nanf(""); },
       [](const Settings& s) { EXPECT_EQ(s.originalBedLevel, 0.25f); }},
      {"monitor inf",
       [inf](Settings& s) {
         // The volume is clamped even when infinite: inf gives 1 and, in the next row, -inf gives
         // 0. A NaN bed level has no nearest limit and gets 0.25 instead.
         s.monitor.volume = inf;
         s.monitor.ear = "Left";
       },
       [](const Settings& s) {
         EXPECT_EQ(s.monitor.volume, 1.0f);
         EXPECT_EQ(s.monitor.ear, "both");
       }},
      {"monitor -inf", [inf](Settings& s) { s.monitor.volume = -inf; },
       [](const Settings& s) { EXPECT_EQ(s.monitor.volume, 0.0f); }},
      {"monitor 1.7", [](Settings& s) { s.monitor.volume = 1.7f; },
       [](const Settings& s) { EXPECT_EQ(s.monitor.volume, 1.0f); }},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.name);
    // Each rule starts from its own default record, so nothing set by one row is seen by the next.
    Settings s = default_settings();
    rule.set(s);
    // The normalized record is a temporary that lives until the end of this statement, long enough
    // for check to read it by reference.
    rule.check(normalize_settings(std::move(s)));
  }
}

// Normalizing must be idempotent, since a record can pass through it many times between loads and
// saves. The first pass settles the defaults, and the second must change nothing.
TEST_F(Normalize, DefaultsAreAFixedPoint) {
  Settings d = normalize_settings(default_settings());
  EXPECT_EQ(normalize_settings(d), d);
}

// One case of the server override. A null environment value means unset and "" means set but
// empty, and the two differ for force_env.
struct EnvCase {
  const char* name;
  const char* server_env;
  const char* force_env;
  const char* stored;
  const char* expected;
};

TEST_F(Normalize, ServerOverrideTable) {
  const std::vector<EnvCase> cases = {
      {"replaces empty", "wss://env", nullptr, "", "wss://env"},
      {"replaces placeholder", " wss://env ", nullptr, "wss://<pod>-8010.x/ws", "wss://env"},
      {"keeps stored", "wss://env", nullptr, "wss://mine", "wss://mine"},
      {"forced even empty", "wss://env", "", "wss://mine", "wss://env"},
      {"blank env changes nothing", "   ", "1", "wss://mine", "wss://mine"},
      {"unset keeps", nullptr, "1", "wss://mine", "wss://mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These live for one pass of the loop, so each case runs with its own pair of variables.
    ScopedEnv s1("VT_SERVER_URL", c.server_env), s2("VT_FORCE_ENV", c.force_env);
    Settings s = default_settings();
    s.serverUrl = c.stored;
    EXPECT_EQ(normalize_settings(s).serverUrl, c.expected);
  }
}

TEST_F(Normalize, TokenAndVoiceOverrides) {
  ScopedEnv t("VT_TOKEN", " envtok "), v("VT_VOICE_ID", " envvoice ");
  Settings s = default_settings();
  // A token of blanks counts as empty, so the override takes its place, trimmed to "envtok".
  s.token = "  ";
  auto n = normalize_settings(s);
  EXPECT_EQ(n.token, "envtok");
  EXPECT_EQ(n.voiceId, "envvoice");
  // A stored value that is not blank beats the environment and is itself trimmed, " mine " to
  // "mine".
  s.token = " mine ";
  s.voiceId = "myvoice";
  n = normalize_settings(s);
  EXPECT_EQ(n.token, "mine");
  EXPECT_EQ(n.voiceId, "myvoice");
  // This hides the value t set for the rest of the test. Being declared later it is destroyed
  // first, so the two are undone in reverse order.
  ScopedEnv bad("VT_TOKEN", "\xff\xfe");  // not valid Unicode: counts as unset
  s.token = "";
  EXPECT_EQ(normalize_settings(s).token, "");
}

// Covers the steps together: malformed entries go, the first entry of each id stays, the rest are
// ordered by falling `at`, and the list is cut at 50.
TEST(NormalizeNotifications, KeepsFirstWellFormedNewestFirstAtMostFifty) {
  std::vector<AppNotification> in;
  in.push_back({"dup", "", 1, false, {}});   // malformed: blank kind
  in.push_back({"dup", "k", 2, false, {}});  // first well-formed "dup" wins
  in.push_back({"dup", "k", 99, false, {}});
  // A map of nine entries is more than a notification may carry, so "nine" is dropped. For the id
  // the limit is exact: 201 characters are refused and 200 are kept.
  TextMap nine;
  for (int i = 0; i < 9; ++i) nine[std::to_string(i)] = "v";
  in.push_back({"nine", "k", 3, false, nine});
  in.push_back({std::string(201, 'x'), "k", 3, false, {}});
  in.push_back({std::string(200, 'y'), "k", 3, false, {}});
  auto out = normalize_notifications(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, std::string(200, 'y'));
  EXPECT_EQ(out[1].id, "dup");
  // The value 2 shows which "dup" stayed: not the malformed one at 1, nor the later and newer one
  // at 99.
  EXPECT_EQ(out[1].at, 2);

  std::vector<AppNotification> many;
  // n0 to n9 share the time 1000 and the others use their index. The order is therefore n0 to n9,
  // then n59 down to n20, which makes 10 + 40 = 50; n10 to n19, the oldest, are cut.
  for (int i = 0; i < 60; ++i) many.push_back({"n" + std::to_string(i), "k", i < 10 ? 1000 : i, false, {}});
  auto top = normalize_notifications(many);
  ASSERT_EQ(top.size(), 50u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(top[i].id, "n" + std::to_string(i));  // equal `at` keep their order
  EXPECT_EQ(top[10].id, "n59");
  EXPECT_EQ(top[49].id, "n20");
}

}  // namespace
}  // namespace velmora
