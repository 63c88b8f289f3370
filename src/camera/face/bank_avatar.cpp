/*
 * Turns a request for an avatar into an installed picture loop, trying the cheapest source first:
 * the avatar already installed, then the cached file, then a download. Whatever the source, the
 * bytes pass through cut_mjpeg and a trial decode of each picture before they reach the camera or
 * the cache. Installing is the last step, so a failure on the way leaves the camera's current
 * avatar as it was.
 */
#include "camera/face/bank_avatar.hpp"

#include "base/common/files.hpp"
#include "base/common/json.hpp"
#include "base/common/paths.hpp"
#include "camera/vcam/log.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

namespace velmora::face {

namespace {

// The bound is tested by adding to i, since size() - 3 would wrap on spans shorter than three
// bytes.
bool soi_at(std::span<const std::uint8_t> b, std::size_t i) {
  return i + 3 <= b.size() && b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF;
}

// The size is compared before reading, to avoid loading a file that cannot match, and again
// afterwards because the file may change in between.
std::optional<std::vector<std::uint8_t>> read_exact(const std::filesystem::path& path, std::uint64_t size) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) != size || ec)
    return std::nullopt;
  auto text = read_file(path);
  if (!text || text->size() != size) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace

// The id becomes part of the cache file name and of the key, so neither a dot nor a slash may
// pass. The ranges are spelled out to stay independent of the locale.
bool valid_avatar_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool valid_variation(std::string_view v) {
  static constexpr std::array<std::string_view, 6> kAll{"a1", "a2", "a3", "v1", "v2", "v3"};
  for (auto k : kAll)
    if (v == k) return true;
  return false;
}

std::vector<std::pair<std::size_t, std::size_t>> cut_mjpeg(std::span<const std::uint8_t> b) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::size_t n = b.size();
  std::size_t i = 0;
  while (n - i >= 3) {
    if (!soi_at(b, i)) {
      ++i;
      continue;
    }
    std::optional<std::size_t> end;
    // k is one past the candidate end marker. It starts at i + 5 so that the marker cannot share
    // the FF of the three start bytes: in FF D8 FF FF D9 the first k is 5, which gives the range 0
    // to 5.
    for (std::size_t k = i + 5; k <= n; ++k) {
      if (b[k - 2] == 0xFF && b[k - 1] == 0xD9 && (k == n || soi_at(b, k))) {
        end = k;
        break;
      }
    }
    // The search ran to the end of the data, so no later start could find an end either.
    if (!end) break;  // the unfinished tail is dropped
    out.emplace_back(i, *end);
    i = *end;
  }
  return out;
}

std::optional<vcam::AvatarLoop> avatar_loop_task(std::vector<std::uint8_t> bytes, std::optional<std::uint32_t> fps,
                                                 const JpegDecoder& decode) {
  if (!decode) return std::nullopt;
  vcam::AvatarLoop loop;
  loop.data = std::move(bytes);
  // Pieces are offsets into loop.data, not pointers, so they stay valid when the loop is moved. A
  // picture that fails to decode is left out, but its bytes remain in data.
  for (auto piece : cut_mjpeg(loop.data)) {
    std::span<const std::uint8_t> jpeg(loop.data.data() + piece.first, piece.second - piece.first);
    if (decode(jpeg)) loop.pieces.push_back(piece);
  }
  if (loop.pieces.empty()) return std::nullopt;
  loop.fps = fps && *fps >= 1 && *fps <= 60 ? *fps : 25;
  return loop;
}

BankAvatarEnv default_bank_avatar_env() {
  BankAvatarEnv env;
  auto dir = app_cache_dir();
  // Left unset when empty; otherwise the cache path would become relative to the working
  // directory.
  if (!dir.empty()) env.cache_dir = dir;
  env.http.timeout = std::chrono::seconds(90);
  env.decode = face_jpeg_decoder();
  return env;
}

std::expected<vcam::VcamStatus, std::string> load_bank_avatar(vcam::VcamShared& cam, const BankAvatarArgs& args,
                                                              const BankAvatarEnv& env) {
  if (!valid_avatar_id(args.avatar_id) || !valid_variation(args.variation)) return std::unexpected("invalid");
  const std::string key = args.avatar_id + "/" + args.variation;
  const std::string file = fmt::format("{}-{}.mjpg", args.avatar_id, args.variation);
  // Comes before the address check and any file access, so repeating a load needs neither network
  // nor disk.
  if (cam.bank_avatar_key.get() == key && cam.bank_avatar.get()) return cam.status_snapshot();

  std::optional<std::filesystem::path> cache_path;
  if (env.cache_dir) cache_path = *env.cache_dir / "avatars" / file;

  std::vector<std::uint8_t> data;
  bool from_cache = false;
  // Without a known size a cached file cannot be checked, so the download is used instead.
  if (cache_path && args.bytes && *args.bytes != 0) {
    if (auto cached = read_exact(*cache_path, *args.bytes)) {
      data = std::move(*cached);
      from_cache = true;
    }
  }
  if (!from_cache) {
    if (!args.url.starts_with("https://") && !args.url.starts_with("http://")) return std::unexpected("invalid");
    net::HttpOptions http = env.http;
    http.max_body = env.max_bytes;
    auto got = net::get(args.url, http);
    if (!got || got->status < 200 || got->status > 299 || got->body.empty()) return std::unexpected("download");
    data.assign(got->body.begin(), got->body.end());
  }

  auto loop = avatar_loop_task(std::move(data), args.fps, env.decode);
  if (!loop) {
    // A cached file of the right size that yields no picture is deleted, or each later load would
    // pick it again and fail.
    if (from_cache) {
      std::error_code ec;
      std::filesystem::remove(*cache_path, ec);
    }
    return std::unexpected("decode");
  }
  if (!from_cache && cache_path) {
    // content points into loop->data, so the write has to happen before the loop is moved into the
    // camera below. A failed write costs only the cache entry.
    std::string_view content(reinterpret_cast<const char*>(loop->data.data()), loop->data.size());
    if (auto w = write_file_atomic(*cache_path, content, 0644); !w)
      vcam::log()->warn("[vcam] avatar cache: {}", w.error());
  }
  vcam::log()->info("[vcam] bank avatar loop: {} frames at {} fps, {} KB{}", loop->pieces.size(), loop->fps,
                    (loop->data.size() + 16 * loop->pieces.size()) / 1024, from_cache ? " (cache)" : "");
  vcam::set_bank_avatar(cam, key, std::make_shared<vcam::AvatarLoop>(std::move(*loop)));
  return cam.status_snapshot();
}

}  // namespace velmora::face
