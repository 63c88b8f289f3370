// The lane hellos, the languages they name and the reconnect signature.
#include "engine/session/hello.hpp"

#include "base/common/json.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::session {
namespace {

using test::ScopedEnv;

TEST(HelloLanguages, OtherLanguage) {
  // With an empty own language the system locale decides, so these four variables are overridden
  // to keep the machine's locale out of the first case.
  ScopedEnv a("LANGUAGE", nullptr), b("LC_ALL", nullptr), d("LC_MESSAGES", nullptr), e("LANG", nullptr);
  struct Case {
    const char* my;
    const char* target;
    const char* other;
  };
  // The target is trimmed and matched without regard to case. When it equals the own language, or
  // is not taken as it stands ("fr-FR"), the result falls back to "en", or to "pt" when the own
  // language is already "en". "pt-pt" counts as different from "pt" and comes back as "pt-PT".
  for (auto c : std::vector<Case>{{"", "", "pt"},  // system en-US: own "en"
                                  {"pt", " EN ", "en"},
                                  {"pt", "fr-FR", "en"},
                                  {"de", "de", "en"},
                                  {"en", "en", "pt"},
                                  {"pt", "pt-pt", "pt-PT"}}) {
    Settings s;
    s.myLang = c.my;
    s.targetLang = c.target;
    EXPECT_EQ(other_language(s), c.other) << c.my << "/" << c.target;
  }
}

class Hello : public ::testing::Test {
 protected:
  // The other three variables can outrank LANG, so they are overridden too and the fixture's
  // locale stays Portuguese.
  ScopedEnv a_{"LANGUAGE", nullptr}, b_{"LC_ALL", nullptr}, c_{"LC_MESSAGES", nullptr}, d_{"LANG", "pt_BR.UTF-8"};
};

TEST_F(Hello, LaneHellos) {
  Settings s;
  s.myLang = "pt";
  s.targetLang = "es";
  s.token = "tok";
  s.voiceId = "  v1 ";
  // The JSON library keeps object keys sorted, which is why the expected texts are alphabetical.
  // The "in" hello swaps the direction: the own language becomes dst, and src is "auto" while no
  // other languages are listed.
  EXPECT_EQ(
      build_lane_hello(s, "out").dump(),
      R"({"dst":"es","echo_guard":true,"mode":"out","room_visibility":"private","session":"desktop","src":"pt","token":"tok","type":"hello","voice":"v1"})");
  EXPECT_EQ(
      build_lane_hello(s, "in").dump(),
      R"({"dst":"pt","echo_guard":true,"mode":"in","passthrough":true,"session":"desktop","src":"auto","token":"tok","type":"hello"})");
  s.otherLangs = {"fr"};
  EXPECT_EQ(build_lane_hello(s, "in")["src"], "fr");
  EXPECT_FALSE(build_lane_hello(s, "in").contains("src_langs"));
  // Codes are lowercased and the own "pt" is left out, as is "es" here. The first one kept becomes
  // src, and src_langs appears only when more than one is kept.
  s.otherLangs = {"EN", "fr", "pt", "de", "es"};
  auto in = build_lane_hello(s, "in");
  EXPECT_EQ(in["src"], "en");
  EXPECT_EQ(in["src_langs"], json::parse(R"(["en","fr","de"])"));
  s.voiceId = "   ";
  s.token = "";
  EXPECT_FALSE(build_lane_hello(s, "out").contains("voice"));
  EXPECT_FALSE(build_lane_hello(s, "out").contains("token"));
  // Unlike the voice, the token is not trimmed: one blank is still sent, and only an empty token
  // is left out.
  s.token = " ";
  EXPECT_EQ(build_lane_hello(s, "out")["token"], " ");
}

TEST_F(Hello, SignatureChangesOnlyWithWhatTheServerHears) {
  Settings base;
  base.myLang = "pt";
  base.targetLang = "fr";
  base.otherLangs = {"de"};
  const std::string sig = engine_config_signature(base);
  EXPECT_TRUE(sig.ends_with("|truetrue"));
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool changes;
  };
  // Each row changes a fresh copy of the base. The rows marked false must leave the signature as
  // it was: "xx" is no known language and drops out, and a voice of blanks counts as no voice.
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
    Settings s = base;
    c.change(s);
    EXPECT_EQ(engine_config_signature(s) != sig, c.changes) << c.name;
  }
  // Key order of a hello never matters.
  json a = json::object(), b = json::object();
  a["x"] = 1;
  a["a"] = 2;
  b["a"] = 2;
  b["x"] = 1;
  EXPECT_EQ(hello_fingerprint(a), hello_fingerprint(b));
}

}  // namespace
}  // namespace velmora::session
