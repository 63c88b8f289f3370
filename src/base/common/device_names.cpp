#include "base/common/device_names.hpp"

#include "base/common/text.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace velmora {

namespace {

std::u32string decode_utf8(std::string_view s) {
  // Invalid input becomes valid text first (one U+FFFD per invalid subpart),
  // so the walk below only meets well-formed sequences.
  const std::string t = lossy_utf8(s);
  std::u32string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    const auto c = utf8_char_at(t, i);
    out.push_back(c->cp);
    i += c->len;
  }
  return out;
}

void encode_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) out.push_back(static_cast<char>(cp));
  else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t lower_cp(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  locale_t l = utf8_locale();
  if (!l) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l));
}

}  // namespace

namespace {

char32_t upper_cp(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t l = utf8_locale();
  if (!l) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
}

bool is_cased(char32_t c) { return lower_cp(c) != c || upper_cp(c) != c; }

// Characters that the final-sigma rule looks through.
bool is_case_ignorable(char32_t c) {
  return c == 0x27 || c == 0x2E || c == 0x3A || c == 0x5E || c == 0x60 || c == 0xA8 || c == 0xAD || c == 0xAF ||
         c == 0xB4 || c == 0xB7 || c == 0xB8 || c == 0x2018 || c == 0x2019 || c == 0x2024 || c == 0x2027 ||
         (c >= 0x300 && c <= 0x36F);
}

// Capital sigma at the end of a word lower-cases to the final form.
bool final_sigma(const std::u32string& cps, size_t i) {
  size_t j = i;
  bool before = false;
  while (j > 0) {
    --j;
    if (is_case_ignorable(cps[j])) continue;
    before = is_cased(cps[j]);
    break;
  }
  if (!before) return false;
  for (size_t k = i + 1; k < cps.size(); ++k) {
    if (is_case_ignorable(cps[k])) continue;
    return !is_cased(cps[k]);
  }
  return true;
}

}  // namespace

std::string lower_unicode(std::string_view s) {
  // The full lower-case mapping: one character (capital I with dot above)
  // becomes two, and capital sigma depends on its place in the word.
  std::string out;
  out.reserve(s.size());
  const std::u32string cps = decode_utf8(s);
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (c == 0x130) {
      encode_utf8(U'i', out);
      encode_utf8(0x307, out);
    } else if (c == 0x3A3) {
      encode_utf8(final_sigma(cps, i) ? 0x3C2 : 0x3C3, out);
    } else {
      encode_utf8(lower_cp(c), out);
    }
  }
  return out;
}

bool is_virtual_device(std::string_view name) {
  const std::string l = lower_unicode(name);
  for (const char* w : {"cable", "voicemeeter", "vb-audio", "velmora mic", "velmora speaker", "velmora phone"})
    if (l.find(w) != std::string::npos) return true;
  return false;
}

std::string normalize_device_name(std::string_view name) {
  const std::u32string cps = decode_utf8(lower_unicode(trimmed(name)));
  std::string out;
  size_t i = 0;
  bool start = true;  // at the first character, or right after "("
  while (i < cps.size()) {
    if (start) {
      size_t j = i;
      while (j < cps.size() && cps[j] >= '0' && cps[j] <= '9') ++j;
      if (j > i && j + 1 < cps.size() && cps[j] == '-' && cps[j + 1] == ' ') {
        i = j + 2;  // the character after the blank is not a new start
        start = false;
        continue;
      }
    }
    start = cps[i] == '(';
    encode_utf8(cps[i], out);
    ++i;
  }
  return out;
}

bool find_cable_output(std::string_view name) {
  std::string t = trimmed(normalize_device_name(name));
  // The outside cable's vendor suffix, compared with ASCII letters folded.
  constexpr std::string_view kVendorSuffix = " (vb-audio virtual cable)";
  if (t.size() >= kVendorSuffix.size()) {
    std::string tail = t.substr(t.size() - kVendorSuffix.size());
    for (char& c : tail)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (tail == kVendorSuffix) t = trimmed(t.substr(0, t.size() - kVendorSuffix.size()));
  }
  const std::string l = lower_unicode(t);
  return l == "cable input" || l == "velmora phone";
}

std::string repair_double_utf8(std::string_view name) {
  // Bytes that are not text at all are nobody's double encoding.
  if (!valid_utf8(name)) return std::string(name);
  // A twice-encoded Latin letter always begins with U+00C2 or U+00C3; without
  // one of them the name was encoded once and any Latin-1 letters are real.
  bool lead = false;
  std::string bytes;
  bytes.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    auto d = utf8_char_at(name, i);
    if (d->cp > 0xFF) return std::string(name);  // not a Latin-1 reading of bytes
    if (d->cp == 0xC2 || d->cp == 0xC3) lead = true;
    bytes.push_back(static_cast<char>(d->cp));
    i += d->len;
  }
  if (!lead || !valid_utf8(bytes)) return std::string(name);
  return bytes;
}

}  // namespace velmora
