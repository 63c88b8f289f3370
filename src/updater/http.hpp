#pragma once
// The updater's HTTP transfers (libcurl): manifest requests and the package
// download with progress.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::updater {

inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

struct HttpOptions {
  // Certificate bundle to trust instead of the system's (empty: the system's).
  std::string ca_file;
  long connect_timeout_s = 30;
  // A manifest request gives up after this long in all.
  long request_timeout_s = 60;
  // A download gives up when fewer than `stall_bytes` arrive in `stall_s` seconds.
  long stall_s = 60;
  long stall_bytes = 1;
  // Bounds on what a server may send: a manifest is a few kilobytes, a package
  // the application's executable packed. Past them a transfer stops at once,
  // announced or not, with an error that says so.
  std::uint64_t max_manifest_bytes = kMaxManifestBytes;
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// GET of a manifest with the given Accept header. Answers any status; fails
// when no answer arrived, or when its body passes `max_manifest_bytes`
// ("update request failed: the manifest is larger than N bytes"). Redirects
// are followed over https only.
std::expected<HttpReply, std::string> http_get(const std::string& url, const std::string& accept,
                                               const HttpOptions& opt);

// The value of a "Content-Length" response header line (any letter case), or
// nothing for another header or a value that is not a decimal number.
std::optional<std::uint64_t> content_length_of(std::string_view header_line);

// Called for each chunk of a successful download: bytes so far, and the
// announced total (Content-Length) when the server sent one.
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Downloads `url` into `dest` (created with mode 0600) with Accept
// "application/octet-stream", streamed to the file. A status that is not a
// success fails with "Download request failed with status: {status}"; a
// package that is, or announces itself, larger than `max_package_bytes` with
// "the update package is larger than N bytes". Answers the byte count.
std::expected<std::uint64_t, std::string> download_file(const std::string& url, const std::filesystem::path& dest,
                                                        const HttpOptions& opt, const DownloadProgress& progress);

}  // namespace velmora::updater
