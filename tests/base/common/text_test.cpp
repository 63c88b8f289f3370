// The shared UTF-8 decoder and trim family: every module trims through these,
// so the edge cases (ill-formed bytes next to white space, the Unicode spaces)
// are pinned here once.
#include "base/common/text.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(Utf8, DecodesWellFormedSequencesOnly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<char32_t> cp;  // nothing: not well-formed
  };
  for (const auto& c : std::vector<Case>{
           {"ascii", "a", U'a'},
           {"two bytes", "\xC3\xA1", U'\u00E1'},
           {"three bytes", "\xE2\x80\x83", U'\u2003'},
           {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600'},
           {"overlong", "\xC0\xAF", std::nullopt},
           {"surrogate", "\xED\xA0\x80", std::nullopt},
           {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
           {"truncated", "\xE2\x80", std::nullopt},
           {"lone continuation", "\x80", std::nullopt},
       }) {
    auto d = utf8_char_at(c.bytes, 0);
    ASSERT_EQ(d.has_value(), c.cp.has_value()) << c.name;
    if (d) {
      EXPECT_EQ(d->cp, *c.cp) << c.name;
      EXPECT_EQ(d->len, c.bytes.size()) << c.name;
      auto back = utf8_char_before(c.bytes, c.bytes.size());
      ASSERT_TRUE(back) << c.name;
      EXPECT_EQ(back->cp, *c.cp) << c.name;
    }
    EXPECT_EQ(valid_utf8(c.bytes), c.cp.has_value()) << c.name;
  }
  EXPECT_FALSE(utf8_char_at("", 0));
  EXPECT_FALSE(utf8_char_before("", 0));
}

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const auto& c : std::vector<Case>{
           {"velmora_mic\t\xC3\xA1", "velmora_mic\t\xC3\xA1"},
           {"a\xE2\x82"
            "b",
            "a" + r + "b"},                      // one replacement for a cut sequence
           {"\xED\xA0\x80", r + r + r},          // surrogates are not text
           {"\xC0\xAF", r + r},                  // overlong form
           {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
           {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
           {"x\xF0\x9F\x98", "x" + r},           // cut at the end
           {"\x80\x80", r + r},                  // each lone continuation byte
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"", ""},
       }) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(valid_utf8(lossy_utf8(c.in))) << c.in;
  }
}

TEST(Trim, EachTrimsWhatItsNameSays) {
  struct Case {
    std::string in;
    std::string ascii;
    std::string unicode;
  };
  for (const auto& c : std::vector<Case>{
           {" \t\r\n\v\fa b\f\v\n\r\t ", "a b", "a b"},
           {"\u2003\u00A0a\u3000\u2028", "\u2003\u00A0a\u3000\u2028", "a"},
           {"\u200Bx", "\u200Bx", "\u200Bx"},  // zero-width space is not white space
           {"   ", "", ""},
           {"", "", ""},
           // Ill-formed bytes are not white space: trimming stops at them.
           {"\xF0\x9F \x80", "\xF0\x9F \x80", "\xF0\x9F \x80"},
           {" \xC2\xA0\xE2\x80", "\xC2\xA0\xE2\x80", "\xE2\x80"},
       }) {
    EXPECT_EQ(trim_ascii_space(c.in), c.ascii) << c.in;
    EXPECT_EQ(trim_unicode_space(c.in), c.unicode) << c.in;
    EXPECT_EQ(is_blank(c.in), c.unicode.empty()) << c.in;
  }
}
