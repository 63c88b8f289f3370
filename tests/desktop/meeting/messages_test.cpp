// What the meeting page's titles turn into, the addresses and rooms the meeting
// window accepts, and the meeting record's JSON form.
#include <gtest/gtest.h>

#include "base/common/json.hpp"
#include "desktop/meeting/message.hpp"
#include "desktop/meeting/site.hpp"
#include "desktop/meeting/state.hpp"
#include "desktop/meeting/text.hpp"

#include <string>

using namespace velmora;
using namespace velmora::meeting;

namespace {

// n counts copies of s, not bytes: repeat("é", 150) is 150 characters but 300 bytes in UTF-8,
// which lets the length rows below tell a limit in characters from one in bytes.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The pointer is null when the message holds another alternative, and otherwise points into m, so
// the parse result must outlive it. That is why the tests keep the result in a variable before
// reading through it.
const StateMessage* state_of(const PageMessage& m) { return std::get_if<StateMessage>(&m); }
const CaptionMessage* caption_of(const PageMessage& m) { return std::get_if<CaptionMessage>(&m); }

// The third bar ends the splitting, so later bars belong to the title: "a|b||c" comes back whole.
// The title may be missing, and it is trimmed and then held to 120 characters. 4294967295 is the
// largest number a 32-bit field takes.
TEST(StateMessages, Decoded) {
  const struct {
    std::string title;
    StateMessage want;
  } cases[] = {
      {"VT|3|1|Weekly sync", {3, true, "Weekly sync"}},
      {"VT|3|yes|x", {3, false, "x"}},
      {"VT|+7|1", {7, true, ""}},
      {"VT| 12 |0|  padded  ", {12, false, "padded"}},
      {"VT|4294967295|1|a|b||c", {4294967295u, true, "a|b||c"}},
      {"VT|0|1 |t", {0, false, "t"}},  // muted must be exactly "1"
      {"VT|5|1|\u3000Reunião\u00a0", {5, true, "Reunião"}},
      {"VT|1|1|" + repeat("a", 150), {1, true, repeat("a", 120)}},
      {"VT|1|1|" + repeat("é", 150), {1, true, repeat("é", 120)}},  // characters, not bytes
  };
  for (const auto& c : cases) {
    auto m = parse_page_message(c.title);
    // ASSERT leaves the test here on a null pointer, before the next line would read through it.
    // The comparison itself is an EXPECT, so one wrong row does not hide the rest.
    ASSERT_NE(state_of(m), nullptr) << c.title;
    EXPECT_EQ(*state_of(m), c.want) << c.title;
  }
}

// The seventh bar is the last separator, so "a|b|c" gives src "a" and text "b|c". Language tags
// are held to 8 characters ("pt-BR-xx-yy" becomes "pt-BR-xx"), names to 60 and both texts to 280.
// Either text may be empty as long as the other has content.
TEST(CaptionMessages, Decoded) {
  const struct {
    std::string title;
    CaptionMessage want;
  } cases[] = {
      {"VTC|12|1|pt|en|Ana|Bom dia|Good morning", {12, true, "pt", "en", "Ana", "Bom dia", "Good morning"}},
      {"VTC|12|0|pt|en|Ana|Olá", {12, false, "pt", "en", "Ana", "Olá", ""}},
      {"VTC|12|0|pt|en|Ana||only text", {12, false, "pt", "en", "Ana", "", "only text"}},
      {"VTC|+18446744073709551615|true|pt-BR-xx-yy|en|Ana|a|b|c",
       {18446744073709551615ull, false, "pt-BR-xx", "en", "Ana", "a", "b|c"}},
      {"VTC| 1 |1| pt | en | " + repeat("n", 70) + " |" + repeat("s", 300) + "|" + repeat("t", 300),
       {1, true, "pt", "en", repeat("n", 60), repeat("s", 280), repeat("t", 280)}},
  };
  for (const auto& c : cases) {
    auto m = parse_page_message(c.title);
    ASSERT_NE(caption_of(m), nullptr) << c.title;
    EXPECT_EQ(*caption_of(m), c.want) << c.title;
  }
  // The parse result is a temporary that lives to the end of this full expression, long enough for
  // dump() to build its string. The loop above has already asserted that row 0 decodes to a
  // caption, so indexing the pointer is sound. Comparing text also pins the order of the keys.
  EXPECT_EQ(caption_json(caption_of(parse_page_message(cases[0].title))[0]).dump(),
            R"({"seq":12,"self":true,"srcLang":"pt","lang":"en","name":"Ana","src":"Bom dia","text":"Good morning"})");
}

// A bad number rejects the whole title, unlike a bad flag, which only reads as false. 4294967296
// and 18446744073709551616 are each one past what 32 and 64 bits hold. A caption whose two texts
// are both empty or blank is dropped too.
TEST(PageMessages, MalformedAndOrdinaryTitlesAreIgnored) {
  const std::string ignored[] = {
      "",
      "VT",
      "VT|",
      "VT|3",
      "VT|-1|1|x",
      "VT||1|x",
      "VT|4294967296|0|x",
      "VT|+|1|x",
      "VT|3x|1|x",
      "VT|99999999999999999999999999|1|x",
      "vt|3|1|x",
      " VT|3|1|x",
      "VTC|",
      "VTC|12|0|pt|en|Ana",
      "VTC|12|0|pt|en|Ana||",
      "VTC|12|0|pt|en|Ana| | ",
      "VTC|x|0|pt|en|Ana|a|b",
      "VTC|-1|0|pt|en|Ana|a|b",
      "VTC|18446744073709551616|0|pt|en|Ana|a|b",
      "Sala de reunião",
      "VTX|1|1|x",
      "V",
      "VT|" + repeat("9", 100000) + "|1|x",
  };
  // The cut to 60 bytes keeps a failure on the 100000-digit row readable.
  for (const auto& t : ignored)
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_page_message(t))) << t.substr(0, 60);
}

TEST(PageMessages, HugeAndBrokenTextStaysBoundedAndValid) {
  // A title of megabytes still yields at most the bounded fields; bytes that are
  // not UTF-8 come out as replacement characters, so the JSON writer accepts them.
  std::string big = "VTC|1|0|pt|en|" + repeat("x", 1 << 20) + "|\xff\xfe" + repeat("y", 1 << 20) + "|z";
  auto m = parse_page_message(big);
  ASSERT_NE(caption_of(m), nullptr);
  // size() counts bytes, which equals the character limit here only because the name is all "x",
  // one byte each.
  EXPECT_EQ(caption_of(m)->name.size(), kNameChars);
  // Each of the two invalid bytes becomes its own U+FFFD, three bytes long in UTF-8, hence a
  // prefix of six.
  EXPECT_EQ(caption_of(m)->src.substr(0, 6), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)caption_json(*caption_of(m)).dump());

  // Two kinds of damage: \xc3 opens a two-byte sequence that "(" cannot continue, and \xe2\x82
  // lacks its third byte.
  auto s = parse_page_message("VT|2|1|\xc3(bad\xe2\x82 tail");
  ASSERT_NE(state_of(s), nullptr);
  EXPECT_NO_THROW((void)write_meeting_state(Meeting{"r", state_of(s)->title, 1, 2, true, true}).dump());
}

TEST(TextHelpers, TrimAndCut) {
  EXPECT_EQ(trim_unicode_space("\u2003\t a b \u00a0\n"), "a b");
  EXPECT_EQ(trim_unicode_space("\u200b x"), "\u200b x");  // zero-width space is not white space
  // Two characters but three bytes: a cut at two bytes would split the "ç".
  EXPECT_EQ(cut_chars("ação", 2), "aç");
  EXPECT_EQ(cut_chars("\xe2\x82", 5), "\xEF\xBF\xBD\xEF\xBF\xBD");  // truncated sequence
  EXPECT_EQ(cut_chars("\xed\xa0\x80", 1), "\xEF\xBF\xBD");          // encoded surrogate
}

// The host must equal the domain or end in a dot plus the domain, so "evilvelmora.example" fails.
// Case is ignored in the host but not in the scheme. Plain http passes only for the local hosts.
// The host part ends at the first slash, so an "@" in a fragment does not count.
TEST(MeetingAddresses, Allowed) {
  const std::string domain = "velmora.example";
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://localhost:5173/rooms/abc", true},
      {"https://127.0.0.1/x", true},
      {"http://127.0.0.1", true},
      {"https://velmora.example/r/1", true},
      {"https://rooms.velmora.example/r/1", true},
      {"https://ROOMS.VELMORA.EXAMPLE/r/1", true},
      {"https://user:pw@evil.test@rooms.velmora.example/x", true},  // host after the last "@"
      {"https://rooms.velmora.example:8443?x=1", true},
      {"http://rooms.velmora.example/r/1", false},
      {"https://evilvelmora.example/", false},
      {"https://velmora.example.evil.test/", false},
      {"https://rooms.velmora.example@evil.test/", false},
      {"https://evil.test/#@velmora.example", false},
      {"HTTPS://velmora.example/", false},
      {"ftp://localhost/", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_url_allowed(c.url, domain), c.allowed) << c.url;
  // With no domain configured only the local addresses pass.
  EXPECT_FALSE(meeting_url_allowed("https://velmora.example/", ""));
  EXPECT_TRUE(meeting_url_allowed("http://localhost/", ""));
}

// Devices (microphone, camera, screen) go only to pages of the meeting site:
// https on the maker's domain, and the rooms site's own origin (a local one in
// development); any other loopback page gets nothing.
TEST(MeetingAddresses, DeviceOrigins) {
  // One page is judged against three sites: a loopback origin, an origin already under the domain,
  // and no origin at all.
  const MeetingSite local{"http://127.0.0.1:5173", "velmora.example"};
  const MeetingSite hosted{"https://rooms.velmora.example", "velmora.example"};
  const MeetingSite bare{"", "velmora.example"};
  const struct {
    const char* url;
    // The expected answer for each site. The local column needs scheme, host and port all to
    // match: port 5174, "localhost" or https on the same port each fail. The other two columns
    // agree because the domain rule alone covers the hosted origin.
    bool local, hosted, bare;
  } cases[] = {
      {"http://127.0.0.1:5173/abc?embed=app", true, false, false},
      {"http://127.0.0.1:5173", true, false, false},
      {"http://127.0.0.1:5174/abc", false, false, false},
      {"http://localhost:5173/abc", false, false, false},
      {"https://127.0.0.1:5173/abc", false, false, false},
      {"http://127.0.0.1/abc", false, false, false},
      {"https://rooms.velmora.example/abc", true, true, true},
      {"https://velmora.example/abc", true, true, true},
      {"https://ROOMS.velmora.example:443/abc", true, true, true},
      {"http://rooms.velmora.example/abc", false, false, false},
      {"https://evilvelmora.example/", false, false, false},
      {"https://rooms.velmora.example@evil.test/", false, false, false},
      {"about:blank", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_devices_allowed(c.url, local), c.local) << c.url;
    EXPECT_EQ(meeting_devices_allowed(c.url, hosted), c.hosted) << c.url;
    EXPECT_EQ(meeting_devices_allowed(c.url, bare), c.bare) << c.url;
  }
}

TEST(MeetingAddresses, Absolute) {
  EXPECT_TRUE(absolute_url("http://localhost:8080/a?b#c"));
  EXPECT_TRUE(absolute_url("https://rooms.velmora.example/r"));
  EXPECT_FALSE(absolute_url("http://"));
  // Ports end at 65535.
  EXPECT_FALSE(absolute_url("http://localhost:99999999/"));
  EXPECT_FALSE(absolute_url("http://local host/"));
  EXPECT_FALSE(absolute_url("http://localhost/\n"));
}

// Surrounding white space, including U+3000, is trimmed before the check, and the trimmed name is
// what comes back. "new" is accepted as an exact, lower-case word although "abc", just as long, is
// refused. 64 characters pass and 65 do not.
TEST(MeetingRooms, Checked) {
  const struct {
    std::string raw;
    std::optional<std::string> room;
  } cases[] = {
      {"  new  ", "new"},
      {"new", "new"},
      {"abc", std::nullopt},
      {"ab cd", std::nullopt},
      {"", std::nullopt},
      {" \u3000 ", std::nullopt},
      {"room-1_A", "room-1_A"},
      {"\troom-1\n", "room-1"},
      {repeat("a", 64), repeat("a", 64)},
      {repeat("a", 65), std::nullopt},
      {"sala/../x", std::nullopt},
      {"çãoç", std::nullopt},
      {"NEW", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_room(c.raw), c.room) << c.raw;
}

TEST(MeetingRecord, JsonForm) {
  // No meeting still writes every key, with empty values and open false, so a reader finds the
  // same shape either way.
  EXPECT_EQ(write_meeting_state(std::nullopt).dump(),
            R"({"room":"","since":0,"people":0,"muted":false,"title":"","open":false})");
  // The since value needs more than 32 bits and must come out as a plain integer.
  EXPECT_EQ(write_meeting_state(Meeting{"new", "Daily", 1765000000000, 4, true, true}).dump(),
            R"({"room":"new","since":1765000000000,"people":4,"muted":true,"title":"Daily","open":true})");
}

TEST(MeetingSite, SignInPage) {
  // The next parameter is percent-encoded: %2F, %3F and %3D stand for "/", "?" and "=", so it
  // decodes to /new?embed=app. Unencoded, its own "?" and "=" would mix with the outer query.
  EXPECT_EQ(rooms_signin_url({"https://rooms.velmora.example", "velmora.example"}),
            "https://rooms.velmora.example/login?next=%2Fnew%3Fembed%3Dapp");
  // Without a rooms origin there is no page to build, and the result is an empty string even
  // though the domain is set.
  EXPECT_EQ(rooms_signin_url({"", "velmora.example"}), "");
}

}  // namespace
