// The environment report and the addresses of the outside services.
#include <gtest/gtest.h>

#include "app/env_report.hpp"
#include "app/shell_commands.hpp"
#include "engine/engine.hpp"
#include "support/tempdir.hpp"
#include "velmora/build_config.hpp"

using namespace velmora;
using namespace velmora::app;
using velmora::test::ScopedEnv;

TEST(AppInfo, KeysInByteOrderAndFixedValues) {
  // The variables behind the values checked below are cleared, so settings on the machine that
  // runs the tests cannot change the result.
  ScopedEnv a("VT_ISLAND_VIEW", nullptr), b("VT_FORCE_PHASE", nullptr), c("VT_SERVER_URL", nullptr),
      d("VT_UPDATE_AUTO", nullptr);
  json j = app_info();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The list must match in full, so a key added to the report or dropped from it has to be changed
  // here as well.
  const std::vector<std::string> expect = {"bar",
                                           "callShortcut",
                                           "deepLinkScheme",
                                           "devPhone",
                                           "devView",
                                           "forcePhase",
                                           "loopbackSupported",
                                           "platform",
                                           "productionConfigMissing",
                                           "releaseBuild",
                                           "roomsUrl",
                                           "serverUrlOverride",
                                           "supabaseAnonKey",
                                           "supabaseUrl",
                                           "systemLang",
                                           "systemLocale",
                                           "updateAuto",
                                           "vbcableTermsUrl",
                                           "vbcableUrl",
                                           "version",
                                           "webUrl"};
  EXPECT_EQ(keys, expect);
  // Compared as text because 101 and 101.0 are equal as JSON numbers; only the dump shows that the
  // sizes are sent as decimals.
  EXPECT_EQ(j["bar"].dump(), R"({"height":101.0,"margin":32.0,"width":190.0})");
  // The version is written out here, so raising it means changing this line too.
  EXPECT_EQ(j["version"], "0.3.31");
  EXPECT_EQ(j["platform"], "linux");
  EXPECT_EQ(j["deepLinkScheme"], "velmora");
  // Unset overrides differ by key: the view and the phase are null, while the server address is an
  // empty string. A view variable that is set but empty gives "" instead, as the next test shows.
  EXPECT_TRUE(j["devView"].is_null());
  EXPECT_TRUE(j["forcePhase"].is_null());
  EXPECT_EQ(j["serverUrlOverride"], "");
  EXPECT_EQ(j["updateAuto"], false);
  EXPECT_EQ(j["releaseBuild"], buildcfg::kRelease);
}

TEST(AppInfo, EnvironmentOverrides) {
  struct Case {
    const char* url;
    const char* key;
    bool missing;
  };
  // The key needs at least 20 bytes after trimming, and the address must begin with https. Each
  // failing row breaks just one of these rules.
  const Case cases[] = {
      {"https://example.supabase.co", "0123456789abcdefghij", false},
      {"https://example.supabase.co", "0123456789abcdefghi", true},          // 19 bytes
      {"http://example.supabase.co", "0123456789abcdefghij", true},          // not https
      {"  https://example.supabase.co  ", " 0123456789abcdefghij ", false},  // trimmed
  };
  for (const auto& c : cases) {
    ScopedEnv u("VT_SUPABASE_URL", c.url), k("VT_SUPABASE_ANON_KEY", c.key);
    json j = app_info();
    // Only a release build reports the missing configuration; this build is a
    // release build exactly when the configure step said so.
    EXPECT_EQ(j["productionConfigMissing"], buildcfg::kRelease && c.missing) << c.url << " " << c.key;
    auto [got_url, got_key] = backend_config();
    // The rule is called directly with both values of its release flag, so its two sides are
    // tested whichever kind of build runs this.
    EXPECT_EQ(production_config_missing(true, got_url, got_key), c.missing) << c.url << " " << c.key;
    EXPECT_FALSE(production_config_missing(false, got_url, got_key)) << c.url << " " << c.key;
    std::string url = c.url;
    // The plain http address is still reported, trimmed like the others; failing the production
    // check does not remove it.
    EXPECT_EQ(j["supabaseUrl"], url.find("http:") == 0 ? "http://example.supabase.co" : "https://example.supabase.co");
  }
  for (const char* blank : {"", "   "}) {  // nothing configured at all
    ScopedEnv u("VT_SUPABASE_URL", blank), k("VT_SUPABASE_ANON_KEY", blank);
    auto [url, key] = backend_config();
    // Blank variables fall back to the values of the build, so the configuration is missing only
    // if the build has none either.
    if (url.empty() || key.empty()) {
      EXPECT_TRUE(production_config_missing(true, url, key));
      EXPECT_FALSE(production_config_missing(false, url, key));
    }
  }
  {
    ScopedEnv u("VT_SUPABASE_URL", "   ");  // blanks: the build's own value
    EXPECT_EQ(backend_config().first, std::string(buildcfg::kSupabaseUrl));
  }
  // The update switch takes exactly "1": "01" leaves it off here, and the second variable below
  // turns it on.
  ScopedEnv v("VT_ISLAND_VIEW", ""), f("VT_FORCE_PHASE", "onboarding"), s("VT_SERVER_URL", " wss://x "),
      up("VT_UPDATE_AUTO", "01");
  json j = app_info();
  EXPECT_EQ(j["devView"], "");
  EXPECT_EQ(j["forcePhase"], "onboarding");
  EXPECT_EQ(j["serverUrlOverride"], " wss://x ");  // reported unchanged
  EXPECT_EQ(j["updateAuto"], false);
  ScopedEnv up1("VT_UPDATE_AUTO", "1");
  EXPECT_EQ(app_info()["updateAuto"], true);
}

TEST(WebAddress, OneRuleForTheViewsTheEngineAndOpenWeb) {
  // This build configures no web address: without the variable there is none,
  // the views learn so, and open_web says why it opens nothing.
  if (*buildcfg::kWebUrl) GTEST_SKIP() << "this build configures a web address";
  // Blanks around the address and slashes at its end are removed. Plain http is accepted for the
  // local host only, and the scheme must be in lower case. An address that breaks the rule gives
  // an empty string, the same as having none.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, ""},
      {" https://app.example.com// ", "https://app.example.com"},
      {"http://localhost:1420/", "http://localhost:1420"},
      {"http://localhost:1@evil.example", ""},  // the host there is evil.example
      {"http://evil.example", ""},
      {"HTTP://localhost", ""},
      {"  ", ""},
  };
  for (const auto& [env, want] : cases) {
    ScopedEnv e("VELMORA_WEB_URL", env);
    const char* shown = env ? env : "(unset)";
    // The same address is read in three ways, by the app, the engine and the report to the views.
    // Were they to differ, open_web could lead somewhere other than the address the views show.
    EXPECT_EQ(web_base_url(), want) << shown;
    EXPECT_EQ(engine::web_base_url(), want) << shown;
    EXPECT_EQ(app_info()["webUrl"], want) << shown;
  }
}

TEST(WebAddress, TheRoomsAddressByTheSameRule) {
  if (*buildcfg::kRoomsUrl) GTEST_SKIP() << "this build configures a rooms address";
  // The loopback number counts as local just like the name localhost, so it may use http with a
  // port. An address without a scheme is refused, not completed.
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, ""},
      {"https://rooms.example.com/", "https://rooms.example.com"},
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"http://rooms.example.com", ""},
      {"rooms.example.com", ""},
  };
  for (const auto& [env, want] : cases) {
    ScopedEnv e("VELMORA_ROOMS_URL", env);
    EXPECT_EQ(app_info()["roomsUrl"], want) << (env ? env : "(unset)");
  }
}

// No path and an empty path both leave the base untouched, but a lone slash is kept. Any number of
// leading slashes becomes one, and the query and fragment pass through as they are.
TEST(WebAddress, PathJoinedWithOneSlash) {
  EXPECT_EQ(web_address("https://w", std::nullopt), "https://w");
  EXPECT_EQ(web_address("https://w", ""), "https://w");
  EXPECT_EQ(web_address("https://w", "/"), "https://w/");
  EXPECT_EQ(web_address("https://w", "agenda"), "https://w/agenda");
  EXPECT_EQ(web_address("https://w", "//agenda?x=1#y"), "https://w/agenda?x=1#y");
}
