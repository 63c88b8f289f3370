#include "desktop/tray/room_link.hpp"

#include "support/app/recording_app.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(RoomLink, BaseFollowsTheEventsVariableThenTheWebAddress) {
  struct Case {
    const char* env;
    const char* web;
    const char* expected;
  };
  const char* builtin = "https://events.example.org";
  const Case cases[] = {
      // The variable wins when it names an http(s) address; trailing "/" are dropped.
      {"  https://ev.local/base//  ", "https://app.example.org", "https://ev.local/base"},
      {"http://127.0.0.1:9000/", "", "http://127.0.0.1:9000"},
      // Not an address: ignored.
      {"ftp://x", "https://app.example.org", "https://events.example.org"},
      // The maker's own address or a subdomain of it uses the events service.
      {"", "https://example.org/", "https://events.example.org"},
      {"", "https://APP.Example.org", "https://events.example.org"},
      {"", "", "https://events.example.org"},
      // Only ends with the domain's letters: not the maker's.
      {"", "https://badexample.org", "https://badexample.org"},
      // A port or a path keeps the web address (development servers).
      {"", "http://localhost:5173", "http://localhost:5173"},
      {"", "https://example.org:8443", "https://example.org:8443"},
      {"", "https://example.org/app/", "https://example.org/app"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray::room_link_base(c.env, c.web, builtin, "example.org"), c.expected) << c.env << " | " << c.web;
}

TEST(RoomLink, WithoutARoomNothingIsCopied) {
  test::RecordingApp app;
  int writes = 0;
  auto r = tray::copy_room_link_to_clipboard(app, [&](const std::string&) -> std::expected<void, std::string> {
    ++writes;
    return {};
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "tradução desligada: ligue para gerar o link");
  EXPECT_EQ(writes, 0);
}
