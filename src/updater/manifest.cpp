/*
 * Turns the JSON served by an update endpoint into an Update record, or into the reason it cannot
 * be used. read_manifest drives the work: it parses the body, compares the offered version with
 * the running one, and collects notes, date, download address and signature for a newer release
 * alone. Dates pass through parse_release_date, which keeps the offset they were written with, and
 * become text again when update_summary builds the reply of a check. Nothing is remembered between
 * calls.
 */
#include "updater/manifest.hpp"
#include "base/common/json_bounds.hpp"

#include "base/common/json.hpp"
#include "updater/url.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

namespace velmora::updater {

namespace {

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` has to be 1 to 12 because it indexes the table as m - 1; parse_release_date tests the month
// first and relies on || stopping there.
int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Callers may pass a position past the end; a successful read in turn proves that the text
  // reaches pos + n.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::expected<ReleaseDate, std::string> parse_release_date(std::string_view s) {
  auto bad = [&] { return std::unexpected("invalid date \"" + std::string(s) + "\""); };
  ReleaseDate d;
  auto y = digits(s, 0, 4);
  auto mo = digits(s, 5, 2);
  auto da = digits(s, 8, 2);
  auto h = digits(s, 11, 2);
  auto mi = digits(s, 14, 2);
  auto se = digits(s, 17, 2);
  if (!y || !mo || !da || !h || !mi || !se) return bad();
  // Indexing is in range here: the seconds were read at 17, so the text has at least 19
  // characters.
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return bad();
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad();
  d.year = *y;
  d.month = *mo;
  d.day = *da;
  d.hour = *h;
  d.minute = *mi;
  d.second = *se;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) || d.hour > 23 ||
      d.minute > 59 || d.second > 59)
    return bad();

  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::uint64_t nanos = 0;
    std::size_t kept = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so a finer fraction is cut off, not
      // rounded.
      if (kept < 9) {
        nanos = nanos * 10 + static_cast<std::uint64_t>(s[pos] - '0');
        ++kept;
      }
      ++pos;
    }
    if (pos == start) return bad();
    // Scales by the missing places: ".25" leaves 25 with two digits kept, and seven more tens make
    // 250000000.
    for (; kept < 9; ++kept) nanos *= 10;
    d.nanosecond = static_cast<std::uint32_t>(nanos);
  }
  if (pos >= s.size()) return bad();
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int sign = s[pos] == '-' ? -1 : 1;
    auto oh = digits(s, pos + 1, 2);
    auto om = digits(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return bad();
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800. The other fields keep the written local time
    // and are not shifted to UTC.
    d.offset_seconds = sign * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  return d;
}

std::string format_release_date(const ReleaseDate& d) {
  // The sign is written by hand because a width of 4 would count it as one of the four characters.
  std::string year = d.year < 0 ? fmt::format("-{:04}", -d.year) : fmt::format("{:04}", d.year);
  std::string frac = fmt::format("{:09}", d.nanosecond);
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  // The sign is printed once from offset_seconds, so the parts are split from the absolute value:
  // -19800 becomes 19800 and prints as -05:30:00.
  int off = std::abs(d.offset_seconds);
  return fmt::format("{}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year, d.month, d.day, d.hour, d.minute,
                     d.second, frac, d.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60, off % 60);
}

ojson update_summary(const Update& u) {
  ojson out = ojson::object();
  out["version"] = u.version;
  out["currentVersion"] = u.current_version;
  out["notes"] = u.notes ? ojson(*u.notes) : ojson(nullptr);
  out["date"] = u.date ? ojson(format_release_date(*u.date)) : ojson(nullptr);
  return out;
}

std::string_view target_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string platform_key() { return "linux-" + std::string(target_arch()); }

std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body,
                                                                std::string_view current_version) {
  auto parsed = parse_bounded(body);
  if (!parsed) return std::unexpected("the update manifest is not readable JSON: " + parsed.error());
  json m = std::move(*parsed);
  if (!m.is_object()) return std::unexpected("the update manifest is not a JSON object");

  if (!m.contains("version") || !m["version"].is_string()) return std::unexpected("the update manifest has no version");
  auto offered = parse_version(m["version"].get<std::string>());
  if (!offered) return std::unexpected("the update manifest has an " + offered.error());
  auto current = parse_version(current_version);
  if (!current) return std::unexpected("the running application has an " + current.error());
  // Returning here means a manifest without a newer release succeeds even if it has no package for
  // this platform.
  if (!is_newer(*offered, *current)) return std::optional<Update>();

  Update u;
  u.version = offered->to_string();
  u.current_version = std::string(current_version);
  if (auto it = m.find("notes"); it != m.end() && it->is_string()) u.notes = it->get<std::string>();
  if (auto it = m.find("pub_date"); it != m.end() && it->is_string()) {
    auto date = parse_release_date(it->get<std::string>());
    // A malformed date only loses the date; the release itself is still good.
    if (date) u.date = *date;
    else spdlog::warn("updater: manifest has an {}", date.error());
  }

  // The package for this platform: the "platforms" map, else the manifest's own
  // url and signature (a server that answers per platform sends those directly).
  const json* entry = nullptr;
  std::string key = platform_key();
  if (auto p = m.find("platforms"); p != m.end() && p->is_object()) {
    if (auto e = p->find(key); e != p->end() && e->is_object()) entry = &*e;
  }
  // The top-level url also serves when "platforms" exists but has no object for this key. An entry
  // that was found is final: if its url or signature is missing, the checks below fail without
  // trying the top level. `entry` points into `m`, which must stay unchanged while it is used.
  if (!entry && m.contains("url")) entry = &m;
  if (!entry) return std::unexpected("the update manifest has no package for " + key);

  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty())
    return std::unexpected("the update manifest has no download address for " + key);
  if (sig == entry->end() || !sig->is_string() || sig->get<std::string>().empty())
    return std::unexpected("the update manifest has no signature for " + key);
  u.download_url = url->get<std::string>();
  u.signature = sig->get<std::string>();
  // The address is checked before the record is handed out, so a caller never receives an Update
  // whose address check_transport refused.
  if (auto ok = check_transport(u.download_url); !ok)
    return std::unexpected("the update's download address is refused: " + ok.error());
  return std::optional<Update>(std::move(u));
}

}  // namespace velmora::updater
