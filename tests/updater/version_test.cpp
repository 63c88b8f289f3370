#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

TEST(Version, OnlyStrictlyNewerReleasesCount) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.3.32", "0.3.31", true},
      {"0.4.0", "0.3.31", true},
      {"1.0.0", "0.99.99", true},
      {"v0.3.32", "0.3.31", true},
      {"0.3.31", "0.3.31", false},          // equal: nothing to install
      {"0.3.30", "0.3.31", false},          // older: no downgrade
      {"0.3.4", "0.3.31", false},           // numeric, not textual, order
      {"0.3.31+build.7", "0.3.31", false},  // build metadata does not make a release newer
      {"0.3.32-beta.1", "0.3.31", true},
      {"0.3.31-beta.1", "0.3.31", false},  // a pre-release comes before its release
      {"0.3.31", "0.3.31-beta.1", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-beta", "1.0.0-alpha", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // text identifiers follow numeric ones
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.candidate);
    auto b = parse_version(c.current);
    ASSERT_TRUE(a && b) << c.candidate << " / " << c.current;
    EXPECT_EQ(is_newer(*a, *b), c.newer) << c.candidate << " over " << c.current;
  }
}

TEST(Version, MalformedVersionsAreRefused) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "-1.2.3",
                          "1.2.3 ", "1.2.3+", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  auto v = parse_version("v2.10.0-rc.1+abc");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->to_string(), "2.10.0-rc.1+abc");
}

}  // namespace
}  // namespace velmora::updater
