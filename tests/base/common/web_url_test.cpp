// The rule for the web application's base address: the real host decides.
#include "base/common/web_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora {
namespace {

TEST(WebUrl, TheRealHostDecides) {
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://app.example.com", true},
      {"https://app.example.com:8443/base/?x#y", true},
      {"https://[2001:db8::1]:443", true},
      {"http://localhost", true},
      {"http://localhost:1420/", true},
      {"http://127.0.0.1:3000", true},
      {"http://[::1]:8080", true},
      // Plain http elsewhere would carry the access token in the clear.
      {"http://example.com", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://[::2]", false},
      // User information: the host is what follows the "@".
      {"http://localhost:1@evil.example", false},
      {"http://localhost@evil.example", false},
      {"https://user:pw@app.example.com", false},
      {"http://evil.example@localhost", false},
      // Malformed authorities and other schemes.
      {"http://localhost:14x0", false},
      {"http://localhost:123456", false},
      {"http://local\\host", false},
      {"https://", false},
      {"https:///path", false},
      {"https://[::1", false},
      {"HTTPS://APP.EXAMPLE.COM", false},
      {"ftp://example.com", false},
      {"localhost:1420", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptable_web_base(c.url), c.accepted) << c.url;
}

TEST(WebUrl, AuthorityParts) {
  auto a = parse_url_authority("http://localhost:1@evil.example:81/p");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "http");
  EXPECT_TRUE(a->has_userinfo);
  EXPECT_EQ(a->userinfo, "localhost:1");
  EXPECT_EQ(a->host, "evil.example");
  EXPECT_EQ(a->port, "81");
}

// The meeting window shows the maker's sites: the domain the rooms site stands
// on, else the web address's host.
TEST(WebUrl, TheMakersDomainFromTheRoomsSiteElseTheWebAddress) {
  struct Case {
    const char* rooms;
    const char* web;
    const char* domain;
  };
  const Case cases[] = {
      {"https://rooms.example.com", "https://app.other.test", "example.com"},
      {"https://Rooms.Example.com:8443", "", "example.com"},
      {"https://example.com", "", "example.com"},
      {"https://10.0.0.7", "", "10.0.0.7"},
      {"http://127.0.0.1:5173", "https://app.example.com", "app.example.com"},
      {"http://localhost:5173", "", ""},
      {"", "https://app.example.com/base", "app.example.com"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maker_web_domain(c.rooms, c.web), c.domain) << c.rooms << " " << c.web;
}

TEST(WebUrl, ASettingIsTheVariableElseTheBuildsElseNone) {
  constexpr const char* kVar = "VELMORA_TEST_SITE_URL";
  ::unsetenv(kVar);
  EXPECT_EQ(configured_address(kVar, " https://built.example.com// "), "https://built.example.com");
  EXPECT_EQ(configured_address(kVar, "http://built.example.com"), "");
  EXPECT_EQ(configured_address(kVar, ""), "");
  ::setenv(kVar, "https://env.example.com/", 1);
  EXPECT_EQ(configured_address(kVar, "https://built.example.com"), "https://env.example.com");
  // A variable that is no usable address leaves the build's in place.
  ::setenv(kVar, "ftp://env.example.com", 1);
  EXPECT_EQ(configured_address(kVar, "https://built.example.com"), "https://built.example.com");
  EXPECT_EQ(configured_address(kVar, ""), "");
  ::unsetenv(kVar);
}

}  // namespace
}  // namespace velmora
