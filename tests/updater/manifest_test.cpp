/*
 * Checks how the text of an update manifest turns into a decision about updating, and how its
 * release date is shown. read_manifest takes the text and the running version and has three
 * outcomes: an error for an unusable manifest, success without a value when there is nothing
 * newer, and success holding an Update. update_summary then turns that Update into the JSON
 * compared here, with the date passing through the same shown form as in the date test. The
 * manifest() helper builds a valid text for the machine's own architecture, which the tests vary.
 */
#include "base/common/json.hpp"
#include "base/common/json_bounds.hpp"
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

TEST(ReleaseDate, ReadsAsTheSettingsViewShowsIt) {
  struct Case {
    const char* rfc3339;
    const char* shown;
  };
  // The offset is kept and not converted, so 23:59:59 at +02:00 stays on 31 December. The hour
  // loses its leading zero. A fraction loses trailing zeros (.250 becomes .25) but keeps at least
  // ".0", and digits past the ninth are cut off: .1234567891 becomes .123456789. Lower-case "t"
  // and "z" and a space as separator are read too.
  const Case cases[] = {
      {"2025-03-09T09:05:00Z", "2025-03-09 9:05:00.0 +00:00:00"},
      {"2025-03-09T07:05:00Z", "2025-03-09 7:05:00.0 +00:00:00"},
      {"2025-12-31T23:59:59.250+02:00", "2025-12-31 23:59:59.25 +02:00:00"},
      {"2024-02-29T00:00:00.000000001-03:30", "2024-02-29 0:00:00.000000001 -03:30:00"},
      {"0999-01-01t10:00:00.1234567891z", "0999-01-01 10:00:00.123456789 +00:00:00"},
      {"2025-03-09 09:05:00+00:00", "2025-03-09 9:05:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto d = parse_release_date(c.rfc3339);
    ASSERT_TRUE(d) << c.rfc3339;
    EXPECT_EQ(format_release_date(*d), c.shown) << c.rfc3339;
  }
  // Filled in by hand because RFC 3339 text has no negative years. The sign stands outside the
  // four-digit width, giving "-0044", and the fields left alone show as midnight at offset zero.
  ReleaseDate negative;
  negative.year = -44;
  negative.month = 3;
  negative.day = 15;
  EXPECT_EQ(format_release_date(negative), "-0044-03-15 0:00:00.0 +00:00:00");

  // Each text misses one rule: no time, no offset, month 13, 29 February outside a leap year (2024
  // passes above), hour 24, a point without digits, an offset without its colon, and trailing
  // text.
  for (const char* bad :
       {"", "2025-03-09", "2025-03-09T09:05:00", "2025-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2025-03-09T24:00:00Z",
        "2025-03-09T09:05:00.Z", "2025-03-09T09:05:00+0200", "2025-03-09T09:05:00Zjunk"})
    EXPECT_FALSE(parse_release_date(bad)) << bad;
}

// The Linux entry is named after target_arch(), so it fits whatever machine runs the tests; the
// Windows entry is there to be passed over. `extra` goes in before the closing brace and has to
// bring its own leading comma.
std::string manifest(const std::string& version, const std::string& extra = "") {
  return R"({"version":")" + version + R"(","notes":"Correções","pub_date":"2025-03-09T09:05:00Z",)" +
         R"("platforms":{"linux-)" + std::string(target_arch()) +
         R"(":{"url":"https://dl.example.com/v.tar.gz","signature":"SIG"},)" +
         R"("windows-x86_64":{"url":"https://dl.example.com/v.msi","signature":"W"}})" + extra + "}";
}

TEST(Manifest, NewerReleaseBecomesAnUpdateWithItsSummary) {
  // The leading "v" is accepted and dropped: the summary below shows "0.4.0".
  auto r = read_manifest(manifest("v0.4.0"), "0.3.31");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  // The first star opens the result, the second the optional inside it; both were asserted just
  // above.
  const Update& u = **r;
  EXPECT_EQ(u.download_url, "https://dl.example.com/v.tar.gz");
  EXPECT_EQ(u.signature, "SIG");
  EXPECT_EQ(
      update_summary(u).dump(),
      R"({"version":"0.4.0","currentVersion":"0.3.31","notes":"Correções","date":"2025-03-09 9:05:00.0 +00:00:00"})");
}

TEST(Manifest, EqualOrOlderReleasesAreNoUpdate) {
  // A pre-release ranks below its release in semantic versioning, so 0.3.31-rc.1 is older than
  // 0.3.31. None of these is an error: the result succeeds and holds no update.
  for (const char* v : {"0.3.31", "0.3.30", "0.2.99", "0.3.31-rc.1"}) {
    auto r = read_manifest(manifest(v), "0.3.31");
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << v;
  }
}

TEST(Manifest, PerPlatformAnswerWithoutMapAndWithoutOptionalKeys) {
  // Address and signature stand at the top level here, without a `platforms` map. Missing notes
  // and date appear in the summary as null, so their keys are still present.
  auto r = read_manifest(R"({"version":"1.0.0","url":"https://x.example/p.tar.gz","signature":"S"})", "0.3.31");
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(update_summary(**r).dump(), R"({"version":"1.0.0","currentVersion":"0.3.31","notes":null,"date":null})");
  // A malformed date loses the date, not the release.
  auto d = read_manifest(R"({"version":"1.0.0","pub_date":"yesterday","url":"https://x/p","signature":"S"})", "0.3.31");
  ASSERT_TRUE(d && d->has_value());
  EXPECT_FALSE((*d)->date);
}

TEST(Manifest, UnusableManifestsAreRefused) {
  struct Case {
    std::string body;
    const char* expect;
  };
  // Only fragments of the messages are compared. "no package for linux-" stops before the
  // architecture, which depends on the machine. The version is valid in the later rows, so each
  // fails for its own missing or refused part.
  const Case cases[] = {
      {"not json", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"notes":"x"})", "no version"},
      {R"({"version":"latest"})", "invalid version"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://x/p","signature":"S"}}})",
       "no package for linux-"},
      {R"({"version":"1.0.0","url":"https://x/p"})", "no signature"},
      {R"({"version":"1.0.0","url":"","signature":"S"})", "no download address"},
      {R"({"version":"1.0.0","url":"http://dl.example.com/p.tar.gz","signature":"S"})", "https"},
      {R"({"version":"1.0.0","url":"http://localhost.example.com/p","signature":"S"})", "https"},
      {R"({"version":"1.0.0","url":"ftp://x/p","signature":"S"})", "https"},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.body, "0.3.31");
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.body << " -> " << r.error();
  }
}

// A manifest nests three levels; text nested past the bound is refused before
// it is parsed, text at the bound is read, and brackets inside the notes are
// text.
TEST(Manifest, NestingPastTheBoundIsRefused) {
  // Reopens a valid manifest and adds arrays under "x". The outer object is one level, so `levels
  // - 1` brackets are added: 64 levels means 63 arrays inside the object. `levels` must be at
  // least 1.
  auto nested = [](int levels) {
    std::string m = manifest("0.4.0");
    m.pop_back();
    return m + R"(,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string body;
    bool usable;
  };
  // 200000 levels could exhaust the stack of a recursive parser. The unclosed text is also refused
  // for its depth and not for its syntax, which shows that the bound is checked first. The 500
  // braces in the notes lie inside a string and do not count.
  const Case cases[] = {
      {"at the bound", nested(kMaxJsonDepth), true},
      {"one past the bound", nested(kMaxJsonDepth + 1), false},
      {"far past the bound", nested(200000), false},
      {"not closed", manifest("0.4.0") + std::string(100000, '['), false},
      {"brackets in the notes", manifest("0.4.0", R"(,"notes":")" + std::string(500, '{') + "\""), true},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.body, "0.3.31");
    if (c.usable) {
      ASSERT_TRUE(r && r->has_value()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), "the update manifest is not readable JSON: nests deeper than 64 levels") << c.name;
    }
  }
}

}  // namespace
}  // namespace velmora::updater
