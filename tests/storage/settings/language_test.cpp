// The language table's answers and the system language from the environment.
#include "storage/settings/language.hpp"

#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

using test::ScopedEnv;

// Checks how the language is chosen from the environment, and how language codes, lists of them
// and bed levels are brought to a standard form. Each LocaleCase row holds four variables, null
// for one that is absent, followed by the three answers expected from them.
struct LocaleCase {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  const char* ui;
  const char* system;
  const char* own;
};

TEST(Language, SystemAndOwnLanguageFromEnvironment) {
  // LANGUAGE wins over LANG, and its first entry counts: "de:en" gives de. LC_ALL wins over
  // LC_MESSAGES and LANG. Empty variables count as absent and lead to en-US. The system language
  // drops the region, except for pt-PT, and own_language answers pt where that leaves c or no.
  const std::vector<LocaleCase> cases = {
      {nullptr, nullptr, nullptr, "pt_PT.UTF-8", "pt-PT", "pt-PT", "pt-PT"},
      {nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt-BR", "pt", "pt"},
      {"de:en", nullptr, nullptr, "pt_BR.UTF-8", "de", "de", "de"},
      {nullptr, nullptr, nullptr, nullptr, "en-US", "en", "en"},
      {"", "", nullptr, "", "en-US", "en", "en"},
      {nullptr, nullptr, nullptr, "C", "C", "c", "pt"},
      {nullptr, nullptr, nullptr, "no_NO", "no-NO", "no", "pt"},
      {nullptr, "fr_FR@euro", "es_ES", "it_IT", "fr-FR", "fr", "fr"},
      {nullptr, nullptr, nullptr, "zh_Hans_CN", "zh-Hans-CN", "zh", "zh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(no LANG)");
    // These last until the end of the loop body, so no row sees the variables of the one before.
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), d("LC_MESSAGES", c.lc_messages), e("LANG", c.lang);
    EXPECT_EQ(ui_language(), c.ui);
    EXPECT_EQ(system_language(), c.system);
    EXPECT_EQ(own_language(""), c.own);
  }
}

TEST(Language, CanonicalAndCleanOtherLangs) {
  EXPECT_EQ(canonical_language(" EN "), "en");
  EXPECT_EQ(canonical_language("PT-pt"), "pt-PT");
  EXPECT_EQ(canonical_language(" XX "), "xx");
  EXPECT_EQ(canonical_language("  "), "");
  // The second en is a repeat after lowercasing, pt is the own language passed in, and xx is
  // dropped although canonical_language accepts it. That leaves en, fr and de; es comes after
  // three are kept.
  EXPECT_EQ(clean_other_langs({"EN", "en", "fr", "pt", "xx", "de", "es"}, "pt"),
            (std::vector<std::string>{"en", "fr", "de"}));
  EXPECT_TRUE(clean_other_langs({}, "pt").empty());
}

TEST(Language, SnapBedLevel) {
  struct Case {
    float in, out;
  };
  // Values go to the nearest quarter from 0.25 to 1, and a tie goes down: 0.375 lies midway
  // between 0.25 and 0.5 and gives 0.25. Finite values outside the range take the nearer end, but
  // infinity gives 0.25 like NaN, not 1.
  for (auto c : std::vector<Case>{{0.3f, 0.25f},
                                  {0.375f, 0.25f},
                                  {0.6f, 0.5f},
                                  {0.625f, 0.5f},
                                  {0.63f, 0.75f},
                                  {0.875f, 0.75f},
                                  {0.9f, 1.0f},
                                  {7.0f, 1.0f},
                                  {-1.0f, 0.25f},
                                  {std::nanf(""), 0.25f},
                                  {INFINITY, 0.25f}})
    EXPECT_EQ(snap_bed_level(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmora
