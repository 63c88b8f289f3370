#include "camera/vcam/frame.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <climits>
#include <libyuv.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace velmora::vcam {

namespace {

inline std::uint8_t clamp_u8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

std::uint64_t pixels(std::uint32_t w, std::uint32_t h) { return std::uint64_t{w} * h; }

// libyuv takes sizes and strides as int: a picture whose row of four-byte
// pixels does not fit is refused.
bool fits_int(std::uint32_t w, std::uint32_t h) { return w <= INT_MAX / 4 && h <= INT_MAX; }

// A frame of the given size whose bytes the caller fills in whole.
Frame sized_frame(std::uint32_t w, std::uint32_t h) {
  Frame f;
  f.width = w;
  f.height = h;
  f.data.resize(pixels(w, h) * 4);
  return f;
}

// One decompressor per thread: creating one costs more than a small picture's decode.
struct Decompressor {
  tjhandle h = tjInitDecompress();
  ~Decompressor() {
    if (h) tjDestroy(h);
  }
};

}  // namespace

Frame solid_frame(std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
  Frame f;
  f.width = width;
  f.height = height;
  f.data.resize(pixels(width, height) * 4);
  const std::uint8_t px[4] = {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                              static_cast<std::uint8_t>(rgb >> 16), 255};
  for (std::size_t i = 0; i < f.data.size(); i += 4) std::memcpy(&f.data[i], px, 4);
  return f;
}

void put_pixel(Frame& f, std::uint32_t x, std::uint32_t y, std::uint32_t rgb) {
  std::uint8_t* p = &f.data[(std::size_t{x} + std::size_t{y} * f.width) * 4];
  p[0] = static_cast<std::uint8_t>(rgb);
  p[1] = static_cast<std::uint8_t>(rgb >> 8);
  p[2] = static_cast<std::uint8_t>(rgb >> 16);
  p[3] = 255;
}

void fill_rect(Frame& f, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, f.width);
  y1 = std::min<std::int64_t>(y1, f.height);
  if (x0 >= x1 || y0 >= y1) return;
  for (std::int64_t y = y0; y < y1; ++y)
    std::memset(&f.data[(static_cast<std::size_t>(x0) + static_cast<std::size_t>(y) * f.width) * 4], 0xFF,
                static_cast<std::size_t>(x1 - x0) * 4);
}

void draw_rounded_square(Frame& f, std::int64_t cx, std::int64_t cy, std::int64_t size, std::uint32_t rgb) {
  const std::int64_t half = size / 2, r = size / 5, inner = half - r;
  for (std::int64_t i = -half; i < half; ++i) {
    const std::int64_t y = cy + i;
    if (y < 0 || y >= f.height) continue;
    const std::int64_t dy = std::max<std::int64_t>(std::abs(i) - inner, 0);
    for (std::int64_t j = -half; j < half; ++j) {
      const std::int64_t x = cx + j;
      if (x < 0 || x >= f.width) continue;
      const std::int64_t dx = std::max<std::int64_t>(std::abs(j) - inner, 0);
      if (r * r >= dx * dx + dy * dy) put_pixel(f, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), rgb);
    }
  }

  // The initial "V": two diagonal strokes of width max(size / 9, 2) + 1 that meet
  // at the bottom. Its box is fixed relative to the centre (for size 180 around
  // (640, 360): x 594 to 669, y 290 to 430), so the mark looks the same at every size.
  const std::int64_t stroke = std::max<std::int64_t>(size / 9, 2) + 1;
  const std::int64_t left = cx - size * 46 / 180, right = cx + size * 29 / 180 + 1;  // [left, right)
  const std::int64_t top = cy - size * 70 / 180, bottom = cy + size * 70 / 180 + 1;  // [top, bottom)
  const std::int64_t rows = bottom - top;
  // How far each stroke moves inwards from the top row to the bottom one.
  const std::int64_t travel = std::max<std::int64_t>((right - left - stroke) / 2, 0);
  for (std::int64_t k = 0; k < rows; ++k) {
    const std::int64_t in = rows > 1 ? (travel * k + (rows - 1) / 2) / (rows - 1) : 0;
    fill_rect(f, left + in, top + k, left + in + stroke, top + k + 1);
    fill_rect(f, right - in - stroke, top + k, right - in, top + k + 1);
  }
}

void scale_into(const Frame& src, std::uint32_t tw, std::uint32_t th, Frame& out) {
  const std::uint32_t sw = src.width, sh = src.height;
  out.width = tw;
  out.height = th;
  if (sw == tw && sh == th && src.data.size() >= pixels(sw, sh) * 4) {
    out.data.assign(src.data.begin(), src.data.begin() + static_cast<std::ptrdiff_t>(pixels(sw, sh) * 4));
    return;
  }
  if (sw == 0 || sh == 0 || tw == 0 || th == 0 || src.data.size() < pixels(sw, sh) * 4 || !fits_int(sw, sh) ||
      !fits_int(tw, th)) {
    out.data.assign(pixels(tw, th) * 4, 0);
    return;
  }
  // Cover: the larger factor fills the target, and the source's excess is cut
  // equally on both sides. The shown window is taken in whole source pixels and
  // scaled by libyuv's bilinear filter (centre-aligned, as a per-pixel rule
  // would be). Its SIMD column filter weighs in 7 bits, so an upscaled channel
  // can come out up to 2 below the exact blend (white 253, alpha included):
  // nothing downstream reads alpha but the preview, which sets it.
  const float scale =
      std::max(static_cast<float>(th) / static_cast<float>(sh), static_cast<float>(tw) / static_cast<float>(sw));
  const auto cw = static_cast<std::uint32_t>(
      std::clamp<long>(std::lround(static_cast<float>(tw) / scale), 1, static_cast<long>(sw)));
  const auto ch = static_cast<std::uint32_t>(
      std::clamp<long>(std::lround(static_cast<float>(th) / scale), 1, static_cast<long>(sh)));
  const std::size_t ox = (sw - cw) / 2, oy = (sh - ch) / 2;
  out.data.resize(pixels(tw, th) * 4);
  libyuv::ARGBScale(src.data.data() + (oy * sw + ox) * 4, static_cast<int>(sw * 4), static_cast<int>(cw),
                    static_cast<int>(ch), out.data.data(), static_cast<int>(tw * 4), static_cast<int>(tw),
                    static_cast<int>(th), libyuv::kFilterBilinear);
}

Frame scale_into_frame(const Frame& src, std::uint32_t width, std::uint32_t height) {
  Frame out;
  scale_into(src, width, height, out);
  return out;
}

std::optional<Frame> decode_jpeg_frame(std::span<const std::uint8_t> jpeg) {
  if (jpeg.empty()) return std::nullopt;
  thread_local Decompressor dec;
  if (!dec.h) return std::nullopt;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  auto* bytes = const_cast<unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  if (tjDecompressHeader3(dec.h, bytes, size, &w, &h, &subsamp, &colorspace) != 0 || w <= 0 || h <= 0)
    return std::nullopt;
  Frame f;
  f.width = static_cast<std::uint32_t>(w);
  f.height = static_cast<std::uint32_t>(h);
  f.data.resize(pixels(f.width, f.height) * 4);
  // Straight into B, G, R, A (grey pictures give B = G = R, alpha is 255); a
  // warning (a truncated or damaged picture) counts as a failure like an error.
  if (tjDecompress2(dec.h, bytes, size, f.data.data(), w, w * 4, h, TJPF_BGRA, TJFLAG_STOPONWARNING) != 0)
    return std::nullopt;
  return f;
}

std::optional<Frame> rgb_to_frame(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
  if (rgb.size() < pixels(width, height) * 3 || !fits_int(width, height)) return std::nullopt;
  Frame f = sized_frame(width, height);
  // libyuv's "RAW" is R, G, B in memory; its "ARGB" is B, G, R, A.
  libyuv::RAWToARGB(rgb.data(), static_cast<int>(width * 3), f.data.data(), static_cast<int>(width * 4),
                    static_cast<int>(width), static_cast<int>(height));
  return f;
}

std::optional<Frame> camera_frame_to_frame(std::string_view format, std::span<const std::uint8_t> bytes,
                                           std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = pixels(width, height);
  if (format == "MJPEG") return decode_jpeg_frame(bytes);
  if (!fits_int(width, height)) return std::nullopt;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (format == "RAWRGB") return rgb_to_frame(bytes, width, height);
  if (format == "RAWBGR") {
    // B, G, R in memory: libyuv's "RGB24".
    if (bytes.size() < n * 3) return std::nullopt;
    Frame f = sized_frame(width, height);
    libyuv::RGB24ToARGB(bytes.data(), w * 3, f.data.data(), w * 4, w, h);
    return f;
  }
  // The webcam's YUV pictures are BT.601 limited range; libyuv's 6-bit fixed
  // point gives each channel within 2 of the exact formula (pure black and white exact).
  if (format == "YUYV") {
    if (width % 2 != 0 || bytes.size() < n * 2) return std::nullopt;
    Frame f = sized_frame(width, height);
    libyuv::YUY2ToARGB(bytes.data(), w * 2, f.data.data(), w * 4, w, h);
    return f;
  }
  if (format == "NV12") {
    if (width % 2 != 0 || height % 2 != 0 || bytes.size() < n * 3 / 2) return std::nullopt;
    Frame f = sized_frame(width, height);
    libyuv::NV12ToARGB(bytes.data(), w, bytes.data() + n, w, f.data.data(), w * 4, w, h);
    return f;
  }
  if (format == "GRAY") {
    if (bytes.size() < n) return std::nullopt;
    Frame f = sized_frame(width, height);
    // Full range: each byte g becomes B = G = R = g.
    libyuv::J400ToARGB(bytes.data(), w, f.data.data(), w * 4, w, h);
    return f;
  }
  return std::nullopt;
}

void frame_to_yuyv_bytes(const Frame& f, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  // BT.601 limited range, the coefficients of the rule (Y = ((66 R + 129 G + 25 B
  // + 128) >> 8) + 16, ...); libyuv takes a pair's chroma from the pair's mean
  // colour rather than averaging the two pixels' chroma, which differs by at most 1.
  thread_local Frame scaled;
  const Frame* src = &f;
  if (f.width != width || f.height != height || f.data.size() < pixels(width, height) * 4) {
    scale_into(f, width, height, scaled);
    src = &scaled;
  }
  out.resize(pixels(width, height) * 2);
  if (!fits_int(width, height)) return;
  const int w = static_cast<int>(width);
  libyuv::ARGBToYUY2(src->data.data(), w * 4, out.data(), w * 2, w, static_cast<int>(height));
}

void preview_rgba(const Frame& picture, Frame& scratch, std::vector<std::uint8_t>& out) {
  constexpr int w = 320, h = 180;
  scale_into(picture, w, h, scratch);
  thread_local std::vector<std::uint8_t> mirrored;
  mirrored.resize(std::size_t{w} * h * 4);
  out.resize(std::size_t{w} * h * 4);
  libyuv::ARGBMirror(scratch.data.data(), w * 4, mirrored.data(), w * 4, w, h);
  // libyuv's "ABGR" is R, G, B, A in memory.
  libyuv::ARGBToABGR(mirrored.data(), w * 4, out.data(), w * 4, w, h);
  // An upscaled picture's alpha can be a little under 255: the preview is opaque.
  // Per thread: a static made after the camera thread started would be
  // destroyed at exit before that thread is stopped.
  thread_local const std::vector<std::uint8_t> opaque(std::size_t{w} * h, 255);
  libyuv::ARGBCopyYToAlpha(opaque.data(), w, out.data(), w * 4, w, h);
}

void bgra_to_nv12(const Frame& f, std::vector<std::uint8_t>& out) {
  const std::uint32_t w = f.width, h = f.height;
  const std::size_t n = pixels(w, h);
  out.resize(n * 3 / 2);
  const std::uint8_t* s = f.data.data();
  std::uint8_t* yp = out.data();
  for (std::size_t i = 0; i < n; ++i, s += 4)
    yp[i] = static_cast<std::uint8_t>(((47 * s[2] + 157 * s[1] + 16 * s[0] + 128) >> 8) + 16);
  std::uint8_t* uv = out.data() + n;
  const std::size_t stride = std::size_t{w} * 4;
  for (std::uint32_t r = 0; r < h / 2; ++r) {
    const std::uint8_t* a = f.data.data() + std::size_t{2 * r} * stride;
    const std::uint8_t* b = a + stride;
    std::uint8_t* o = uv + std::size_t{r} * w;
    for (std::uint32_t c = 0; c < w / 2; ++c, a += 8, b += 8, o += 2) {
      const int bb = (a[0] + a[4] + b[0] + b[4]) / 4;
      const int gg = (a[1] + a[5] + b[1] + b[5]) / 4;
      const int rr = (a[2] + a[6] + b[2] + b[6]) / 4;
      o[0] = clamp_u8(((-26 * rr - 87 * gg + 112 * bb + 128) >> 8) + 128);
      o[1] = clamp_u8(((112 * rr - 102 * gg - 10 * bb + 128) >> 8) + 128);
    }
  }
}

std::optional<std::string> write_whole(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    if (n == 0) return std::string("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> frame_to_yuyv(OutputDevice& out, const Frame& f) {
  frame_to_yuyv_bytes(f, out.width, out.height, out.buffer);
  return write_whole(out.fd, out.buffer);
}

Frame placeholder_frame() {
  Frame f = solid_frame(1280, 720, 0x0B0B0F);
  draw_rounded_square(f, 640, 360, 180, 0x34343A);
  return f;
}

}  // namespace velmora::vcam
