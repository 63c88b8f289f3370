#pragma once
// An avatar video played in a loop by the producer: the pictures of a
// motion-JPEG file (the whole file with the byte range of each picture), or
// pictures already decoded, at a frame rate. Installed in the camera record's
// avatar slots and shared read-only with the producer.
#include "camera/vcam/frame.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmora::vcam {

struct AvatarLoop {
  std::vector<std::uint8_t> data;                           // the file's bytes
  std::vector<std::pair<std::size_t, std::size_t>> pieces;  // [start, end) of each JPEG picture, in file order
  std::vector<Frame> frames;                                // the decoded form (used instead of pieces when filled)
  std::uint32_t fps = 25;                                   // 1 to 60

  // Number of pictures in the loop.
  std::size_t count() const { return frames.empty() ? pieces.size() : frames.size(); }
  // Picture i: a copy of a decoded frame, or its JPEG piece decoded; none when
  // it does not decode or does not exist.
  std::optional<Frame> frame(std::size_t i) const {
    if (!frames.empty()) return i < frames.size() ? std::optional<Frame>(frames[i]) : std::nullopt;
    if (i >= pieces.size()) return std::nullopt;
    const auto [start, end] = pieces[i];
    if (start > end || end > data.size()) return std::nullopt;
    return decode_jpeg_frame(std::span<const std::uint8_t>(data.data() + start, end - start));
  }
};

}  // namespace velmora::vcam
