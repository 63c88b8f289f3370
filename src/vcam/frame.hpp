#pragma once
// A picture of the camera pipeline: packed 8-bit BGRA (bytes B, G, R, A), rows
// top to bottom without padding.
#include <cstdint>
#include <vector>

namespace velmora::vcam {

struct Frame {
  std::vector<std::uint8_t> data;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Frame&) const = default;
};

}  // namespace velmora::vcam
