#pragma once
// Bank avatars: ready-made avatars whose idle video (a motion-JPEG file
// published by the web application) the camera plays in a loop. The file is
// taken from the local cache or downloaded, cut into its JPEG pictures and
// installed as the camera's bank avatar (`vcam::set_bank_avatar`, which also
// brings the face client in line with it).
#include "camera/face/face_session.hpp"
#include "base/net/http_client.hpp"
#include "camera/vcam/avatar_loop.hpp"
#include "camera/vcam/commands.hpp"
#include "camera/vcam/shared.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::face {

// The largest avatar file accepted (64 MiB).
inline constexpr std::size_t kBankAvatarMaxBytes = 67108864;

// 1 to 64 ASCII letters, digits or "-": an id can never name a path of its own.
bool valid_avatar_id(std::string_view id);
// Exactly one of "a1", "a2", "a3", "v1", "v2", "v3".
bool valid_variation(std::string_view variation);

// The byte ranges of the JPEG pictures in a motion-JPEG file, in file order. A
// picture starts at FF D8 FF and ends at an FF D9 that is followed by the end of
// the data or by the next FF D8 FF (an FF D9 inside a segment is not an end); an
// unfinished picture at the end is dropped.
std::vector<std::pair<std::size_t, std::size_t>> cut_mjpeg(std::span<const std::uint8_t> b);

// The file as a loop of the pictures that decode, at `fps` when it is 1 to 60
// and 25 otherwise; none when no picture decodes.
std::optional<vcam::AvatarLoop> avatar_loop_task(std::vector<std::uint8_t> bytes, std::optional<std::uint32_t> fps,
                                                 const JpegDecoder& decode);

struct BankAvatarArgs {
  std::string avatar_id;
  std::string variation;
  std::string url;
  std::optional<std::uint64_t> bytes;  // the file's size as the catalogue gives it
  std::optional<std::uint32_t> fps;
};

struct BankAvatarEnv {
  // The application's cache folder ("avatars" goes below it); none when it
  // cannot be determined (no cache is read or written then).
  std::optional<std::filesystem::path> cache_dir;
  net::HttpOptions http;  // time-out 90 s; tests add their CA file
  std::size_t max_bytes = kBankAvatarMaxBytes;
  JpegDecoder decode;
};
// The application's: its cache folder, the camera's decoder.
BankAvatarEnv default_bank_avatar_env();

// `vcam_load_bank_avatar`: the status after the avatar is installed, or
// "invalid", "download" or "decode". A failed load leaves the installed avatar
// in place; loading the installed avatar again changes nothing.
std::expected<vcam::VcamStatus, std::string> load_bank_avatar(vcam::VcamShared& cam, const BankAvatarArgs& args,
                                                              const BankAvatarEnv& env);

}  // namespace velmora::face
