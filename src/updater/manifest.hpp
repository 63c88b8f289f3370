#pragma once
// The release manifest an update endpoint serves, and the update record built from it.
#include "base/common/json_fwd.hpp"
#include "updater/version.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updater {

// A publication date-time with the UTC offset it was written with.
struct ReleaseDate {
  std::int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

// RFC 3339 ("2025-03-09T07:05:00Z", "2025-03-09T07:05:00.25+02:00").
std::expected<ReleaseDate, std::string> parse_release_date(std::string_view text);

// The date as the settings view shows it: "2025-03-09 7:05:00.0 +00:00:00"
// (hour without a leading zero, nanoseconds without trailing zeros but at least
// one digit, offset with seconds).
std::string format_release_date(const ReleaseDate& d);

// An available release, as found by a check and consumed by an installation.
struct Update {
  std::string version;          // the new version, normalised ("1.2.0")
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;
  std::string download_url;
  std::string signature;  // the package's minisign signature, as the manifest carries it
};

// The reply of a check: {version, currentVersion, notes, date}.
ojson update_summary(const Update& u);

// The platform key a manifest's "platforms" map uses for this build ("linux-x86_64").
std::string platform_key();
// This build's processor architecture as the endpoints name it ("x86_64", "aarch64").
std::string_view target_arch();

// Reads a manifest and decides whether it offers something newer than
// `current_version`. Answers the update, or nothing when the release is not
// newer, or the reason the manifest cannot be used.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body,
                                                                std::string_view current_version);

}  // namespace velmora::updater
