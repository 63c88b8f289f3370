#pragma once
// Release versions as the update manifests write them: semantic versions,
// optionally with a leading "v".
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers ("beta", "2" of 1.0.0-beta.2); empty for a release.
  std::vector<std::string> pre;
  // Build metadata, kept for display only: it never orders versions.
  std::string build;

  std::string to_string() const;
};

std::expected<Version, std::string> parse_version(std::string_view text);

// Semantic-version precedence: a pre-release sorts before its release, build
// metadata is ignored.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// True only when `candidate` is strictly newer than `current`: an equal or older
// release is never offered, so a manifest cannot walk the application back.
bool is_newer(const Version& candidate, const Version& current);

}  // namespace velmora::updater
