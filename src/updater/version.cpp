/*
 * Parses, prints and orders semantic versions. parse_version cuts the text from the back, first
 * the build metadata, then the pre-release, then the three core numbers, and refuses anything
 * malformed. compare_versions relies on the form parse_version guarantees, above all on numeric
 * identifiers without leading zeros, and is_newer rests on it.
 */
#include "updater/version.hpp"

#include <charconv>

namespace velmora::updater {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ident_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Refuses leading zeros ("01", though "0" is fine) and numbers too large for 64 bits, which
// from_chars reports as an error instead of wrapping.
std::expected<std::uint64_t, std::string> numeric(std::string_view s, std::string_view whole) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0'))
    return std::unexpected("invalid version \"" + std::string(whole) + "\"");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size())
    return std::unexpected("invalid version \"" + std::string(whole) + "\"");
  return v;
}

// Keeps empty pieces, so "1..2" gives "1", "" and "2", and empty text gives one empty piece. The
// callers' checks then refuse such input, for example a version ending in "-". The pieces are
// views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  std::string_view whole = text;
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  auto bad = [&] { return std::unexpected("invalid version \"" + std::string(whole) + "\""); };

  Version v;
  // Build metadata is cut off first because it may contain "-": in "1.0.0+a-b" the dash must not
  // start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!ident_chars(part)) return bad();
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first dash starts the pre-release and later ones belong to an identifier: "1.0.0-rc-1" has
  // the single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      if (!ident_chars(part)) return bad();
      // Numeric identifiers carry no leading zeros.
      if (all_digits(part) && part.size() > 1 && part.front() == '0') return bad();
      v.pre.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return bad();
  auto ma = numeric(core[0], whole);
  auto mi = numeric(core[1], whole);
  auto pa = numeric(core[2], whole);
  if (!ma || !mi || !pa) return bad();
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // With equal core numbers, the version without a pre-release is the newer one: 1.0.0 is greater
  // than 1.0.0-beta.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    // Comparing lengths first avoids converting to a number, so identifiers of any length work: in
    // beta.2 against beta.10, one digit against two makes beta.2 the older.
    if (xn && yn) {
      // Equal-length digit strings without leading zeros order like their numbers.
      if (x.size() != y.size()) return x.size() <=> y.size();
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier sorts before one with letters, so 1.0.0-1 is older than 1.0.0-beta.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list is newer: beta is older than beta.2.
  return a.pre.size() <=> b.pre.size();
}

bool is_newer(const Version& candidate, const Version& current) {
  return compare_versions(candidate, current) == std::strong_ordering::greater;
}

}  // namespace velmora::updater
