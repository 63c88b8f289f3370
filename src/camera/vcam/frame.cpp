#include "camera/vcam/frame.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <turbojpeg.h>
#include <unistd.h>

namespace velmora::vcam {

namespace {

inline std::uint8_t clamp_u8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601 limited range to RGB in 8-bit fixed point, as webcams deliver YUYV and NV12.
inline void yuv_to_bgra(int y, int u, int v, std::uint8_t* px) {
  const int c = y - 16, d = u - 128, e = v - 128;
  px[0] = clamp_u8((298 * c + 516 * d + 128) >> 8);
  px[1] = clamp_u8((298 * c - 100 * d - 208 * e + 128) >> 8);
  px[2] = clamp_u8((298 * c + 409 * e + 128) >> 8);
  px[3] = 255;
}

std::uint64_t pixels(std::uint32_t w, std::uint32_t h) { return std::uint64_t{w} * h; }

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
  if (sw == tw && sh == th) {
    out.data.assign(src.data.begin(), src.data.end());
    return;
  }
  out.data.assign(pixels(tw, th) * 4, 0);
  if (sw == 0 || sh == 0 || tw == 0 || th == 0 || src.data.size() < pixels(sw, sh) * 4) return;

  const float scale =
      std::max(static_cast<float>(th) / static_cast<float>(sh), static_cast<float>(tw) / static_cast<float>(sw));
  const float off_y = (static_cast<float>(sh) - static_cast<float>(th) / scale) * 0.5f;
  const float off_x = (static_cast<float>(sw) - static_cast<float>(tw) / scale) * 0.5f;

  // The column positions are the same for every row: computed once.
  thread_local std::vector<std::uint32_t> col0, col1;
  thread_local std::vector<float> colf;
  col0.resize(tw);
  col1.resize(tw);
  colf.resize(tw);
  for (std::uint32_t x = 0; x < tw; ++x) {
    float sx = (static_cast<float>(x) + 0.5f) / scale + off_x - 0.5f;
    sx = std::clamp(sx, 0.0f, static_cast<float>(sw - 1));
    const auto x0 = static_cast<std::uint32_t>(std::floor(sx));
    col0[x] = x0 * 4;
    col1[x] = std::min(x0 + 1, sw - 1) * 4;
    colf[x] = sx - static_cast<float>(x0);
  }

  // Each target pixel is (a1 fx + a0 (1 - fx)) (1 - fy) + (b1 fx + b0 (1 - fx)) fy:
  // the bracketed horizontal blends depend only on the source row, so they are
  // computed once per source row (four floats per pixel) and shared by every
  // target row that samples it; the vertical blend then runs over whole rows.
  // The arithmetic is the same, operation for operation, as per pixel.
  const std::uint8_t* s = src.data.data();
  std::uint8_t* d = out.data.data();
  const std::size_t stride = std::size_t{sw} * 4;
  thread_local std::vector<float> rows[2];
  std::int64_t row_of[2] = {-1, -1};
  for (auto& r : rows) r.resize(std::size_t{tw} * 4);
  auto horizontal = [&](std::uint32_t sy) -> const float* {
    for (int k = 0; k < 2; ++k)
      if (row_of[k] == sy) return rows[k].data();
    // Replace the row that is not needed any more (the lower index: rows only go down).
    const int k = row_of[0] < row_of[1] ? 0 : 1;
    row_of[k] = sy;
    float* h = rows[k].data();
    const std::uint8_t* r = s + sy * stride;
    for (std::uint32_t x = 0; x < tw; ++x) {
      const float fx = colf[x];
      const std::uint8_t* a0 = r + col0[x];
      const std::uint8_t* a1 = r + col1[x];
      for (int c = 0; c < 4; ++c) h[x * 4 + c] = a1[c] * fx + a0[c] * (1 - fx);
    }
    return h;
  };
  const std::size_t n = std::size_t{tw} * 4;
  for (std::uint32_t y = 0; y < th; ++y) {
    float sy = (static_cast<float>(y) + 0.5f) / scale + off_y - 0.5f;
    sy = std::clamp(sy, 0.0f, static_cast<float>(sh - 1));
    const auto y0 = static_cast<std::uint32_t>(std::floor(sy));
    const std::uint32_t y1 = std::min(y0 + 1, sh - 1);
    const float fy = sy - static_cast<float>(y0);
    const float* h0 = horizontal(y0);
    const float* h1 = horizontal(y1);
    std::uint8_t* o = d + std::size_t{y} * n;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = h0[i] * (1 - fy) + h1[i] * fy + 0.5f;
      o[i] = static_cast<std::uint8_t>(static_cast<int>(std::min(std::max(v, 0.0f), 255.0f)));
    }
    for (std::size_t i = 3; i < n; i += 4) o[i] = 255;
  }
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
  const std::uint64_t n = pixels(width, height);
  if (rgb.size() < n * 3) return std::nullopt;
  Frame f;
  f.width = width;
  f.height = height;
  f.data.resize(n * 4);
  const std::uint8_t* s = rgb.data();
  std::uint8_t* d = f.data.data();
  for (std::uint64_t i = 0; i < n; ++i, s += 3, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = 255;
  }
  return f;
}

std::optional<Frame> camera_frame_to_frame(std::string_view format, std::span<const std::uint8_t> bytes,
                                           std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = pixels(width, height);
  if (format == "MJPEG") return decode_jpeg_frame(bytes);
  if (format == "RAWRGB") return rgb_to_frame(bytes, width, height);
  if (format == "RAWBGR") {
    auto f = rgb_to_frame(bytes, width, height);
    if (f)
      for (std::size_t i = 0; i < f->data.size(); i += 4) std::swap(f->data[i], f->data[i + 2]);
    return f;
  }
  if (format == "YUYV") {
    if (width % 2 != 0 || bytes.size() < n * 2) return std::nullopt;
    Frame f;
    f.width = width;
    f.height = height;
    f.data.resize(n * 4);
    const std::uint8_t* s = bytes.data();
    std::uint8_t* d = f.data.data();
    for (std::uint64_t i = 0; i < n / 2; ++i, s += 4, d += 8) {
      yuv_to_bgra(s[0], s[1], s[3], d);
      yuv_to_bgra(s[2], s[1], s[3], d + 4);
    }
    return f;
  }
  if (format == "NV12") {
    if (width % 2 != 0 || height % 2 != 0 || bytes.size() < n * 3 / 2) return std::nullopt;
    Frame f;
    f.width = width;
    f.height = height;
    f.data.resize(n * 4);
    const std::uint8_t* yp = bytes.data();
    const std::uint8_t* uv = bytes.data() + n;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* yr = yp + std::size_t{y} * width;
      const std::uint8_t* cr = uv + std::size_t{width} * (y / 2);
      std::uint8_t* d = f.data.data() + std::size_t{y} * width * 4;
      for (std::uint32_t x = 0; x < width; x += 2, d += 8) {
        yuv_to_bgra(yr[x], cr[x], cr[x + 1], d);
        yuv_to_bgra(yr[x + 1], cr[x], cr[x + 1], d + 4);
      }
    }
    return f;
  }
  if (format == "GRAY") {
    if (bytes.size() < n) return std::nullopt;
    Frame f;
    f.width = width;
    f.height = height;
    f.data.resize(n * 4);
    std::uint8_t* d = f.data.data();
    for (std::uint64_t i = 0; i < n; ++i, d += 4) {
      d[0] = d[1] = d[2] = bytes[i];
      d[3] = 255;
    }
    return f;
  }
  return std::nullopt;
}

namespace {

void yuyv_from(const Frame& f, std::vector<std::uint8_t>& out) {
  const std::size_t pairs = pixels(f.width, f.height) / 2;
  out.resize(pairs * 4);
  const std::uint8_t* s = f.data.data();
  std::uint8_t* d = out.data();
  for (std::size_t p = 0; p < pairs; ++p, s += 8, d += 4) {
    const int b0 = s[0], g0 = s[1], r0 = s[2], b1 = s[4], g1 = s[5], r1 = s[6];
    const int y0 = ((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16;
    const int y1 = ((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16;
    const int u0 = (((112 * b0 - 38 * r0 - 74 * g0 + 128) >> 8) + 128) & 0xFF;
    const int u1 = (((112 * b1 - 38 * r1 - 74 * g1 + 128) >> 8) + 128) & 0xFF;
    const int v0 = (((112 * r0 - 94 * g0 - 18 * b0 + 128) >> 8) + 128) & 0xFF;
    const int v1 = (((112 * r1 - 94 * g1 - 18 * b1 + 128) >> 8) + 128) & 0xFF;
    d[0] = static_cast<std::uint8_t>(y0);
    d[1] = static_cast<std::uint8_t>((u0 + u1) >> 1);
    d[2] = static_cast<std::uint8_t>(y1);
    d[3] = static_cast<std::uint8_t>((v0 + v1) >> 1);
  }
}

}  // namespace

void frame_to_yuyv_bytes(const Frame& f, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out) {
  if (f.width == width && f.height == height && f.data.size() >= pixels(width, height) * 4) {
    yuyv_from(f, out);
    return;
  }
  thread_local Frame scaled;
  scale_into(f, width, height, scaled);
  yuyv_from(scaled, out);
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
