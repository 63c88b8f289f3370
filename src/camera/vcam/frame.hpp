#pragma once
// A picture of the camera pipeline: packed 8-bit BGRA (bytes B, G, R, A), rows
// top to bottom without padding; and the pixel operations on it (webcam buffers
// and JPEG pictures into frames, the one scaling rule used everywhere, the
// placeholder mark, the YUYV picture written to the loopback device).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::vcam {

struct Frame {
  std::vector<std::uint8_t> data;  // width * height * 4 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Frame&) const = default;
};

// An opaque frame of one colour (0xRRGGBB).
Frame solid_frame(std::uint32_t width, std::uint32_t height, std::uint32_t rgb);

// Stores B, G, R, 255 of the colour 0xRRGGBB at (x, y); the caller keeps (x, y) inside.
void put_pixel(Frame& f, std::uint32_t x, std::uint32_t y, std::uint32_t rgb);

// Paints the half-open rectangle [x0, x1) x [y0, y1), clipped to the frame, white.
void fill_rect(Frame& f, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);

// The product's mark: a square of side `size` with corners rounded by size / 5
// in the colour 0xRRGGBB around (cx, cy), and the initial "V" over it in white.
void draw_rounded_square(Frame& f, std::int64_t cx, std::int64_t cy, std::int64_t size, std::uint32_t rgb);

// Scales to cover the target: the larger of the two factors fills it, the excess
// of the source is cropped equally on both sides, bilinear sampling, opaque
// result. Equal sizes give a copy; an empty source or target gives a zeroed frame.
Frame scale_into_frame(const Frame& src, std::uint32_t width, std::uint32_t height);
// The same into `out`, whose buffer is reused (the per-frame paths do not allocate).
void scale_into(const Frame& src, std::uint32_t width, std::uint32_t height, Frame& out);

// A JPEG picture (baseline or progressive, colour or grey) as a frame; none when
// the bytes do not decode.
std::optional<Frame> decode_jpeg_frame(std::span<const std::uint8_t> jpeg);

// Packed R, G, B pixels as a frame; none when fewer than width * height * 3 bytes are given.
std::optional<Frame> rgb_to_frame(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

// A webcam buffer as a frame, by its format: "MJPEG", "RAWRGB", "RAWBGR",
// "YUYV", "NV12", "GRAY". None for a short buffer, an odd width (YUYV), odd
// sizes (NV12), an undecodable JPEG or another format.
std::optional<Frame> camera_frame_to_frame(std::string_view format, std::span<const std::uint8_t> bytes,
                                           std::uint32_t width, std::uint32_t height);

// The frame (scaled to cover width x height first when its size differs) as YUYV
// 4:2:2, BT.601 limited range, into `out` (width * height * 2 bytes). The width
// must be even.
void frame_to_yuyv_bytes(const Frame& f, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out);

// The views' preview of a picture: scaled to 320 x 180, mirrored left to right
// (the user sees themselves as in a mirror), in R, G, B, A byte order, into
// `out` (230,400 bytes). `scratch` holds the scaled picture between calls.
void preview_rgba(const Frame& picture, Frame& scratch, std::vector<std::uint8_t>& out);

// The frame as NV12 (Y plane, then interleaved U, V per 2 x 2 block), BT.709
// limited range, into `out` (width * height * 3 / 2 bytes). Width and height
// must be even.
void bgra_to_nv12(const Frame& f, std::vector<std::uint8_t>& out);

// Writes every byte to the descriptor: an interrupted write is retried, a short
// write goes on with the rest, a write of 0 bytes is "failed to write whole
// buffer". The error is the system's text.
std::optional<std::string> write_whole(int fd, std::span<const std::uint8_t> bytes);

// The loopback output as the producer holds it: an open descriptor and the
// picture size it was set to, with the buffer each picture is converted into.
struct OutputDevice {
  int fd = -1;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  std::vector<std::uint8_t> buffer;
};

// One YUYV picture of the frame written to the device; the write error's text on failure.
std::optional<std::string> frame_to_yuyv(OutputDevice& out, const Frame& f);

// The picture shown when there is nothing else: 1280 x 720 of 0x0B0B0F with the
// mark of side 180 in 0x34343A at its centre.
Frame placeholder_frame();

}  // namespace velmora::vcam
