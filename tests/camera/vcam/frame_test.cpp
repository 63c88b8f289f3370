// The camera's pixel operations: webcam buffers and JPEG pictures into frames,
// the cover-and-crop scaling, YUYV and NV12 out, the placeholder mark and the
// whole-buffer writes to a descriptor.
#include "camera/vcam/frame.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <turbojpeg.h>
#include <unistd.h>

namespace velmora::vcam {
namespace {

std::array<std::uint8_t, 4> px(const Frame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &f.data[(x + y * f.width) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// A frame whose pixel (x, y) has B = x, G = y, R = x + y (low bytes): every
// source pixel is told apart by its colour.
Frame gradient(std::uint32_t w, std::uint32_t h) {
  Frame f;
  f.width = w;
  f.height = h;
  f.data.resize(w * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.data[(x + y * w) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 255;
    }
  return f;
}

// JPEG pictures made here with the encoder (no files in the repository).
std::vector<std::uint8_t> encode_jpeg(const Frame& f, bool grey = false, bool progressive = false) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int flags = TJFLAG_ACCURATEDCT | (progressive ? TJFLAG_PROGRESSIVE : 0);
  int rc = tjCompress2(h, f.data.data(), static_cast<int>(f.width), 0, static_cast<int>(f.height), TJPF_BGRA, &out,
                       &size, grey ? TJSAMP_GRAY : TJSAMP_444, 100, flags);
  EXPECT_EQ(rc, 0) << tjGetErrorStr2(h);
  std::vector<std::uint8_t> v(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return v;
}

TEST(FrameScale, SameSizeIsAByteCopy) {
  Frame f = gradient(1280, 720);
  f.data[7] = 9;  // a pixel that is not opaque stays as it is
  EXPECT_EQ(scale_into_frame(f, 1280, 720), f);
}

TEST(FrameScale, EmptySourceOrTargetGivesZeroedFrame) {
  for (auto [sw, sh, tw, th] : std::vector<std::array<std::uint32_t, 4>>{
           {0, 0, 320, 180}, {0, 10, 320, 180}, {10, 0, 320, 180}, {10, 10, 0, 5}}) {
    Frame src = gradient(sw, sh);
    Frame out = scale_into_frame(src, tw, th);
    EXPECT_EQ(out.width, tw);
    EXPECT_EQ(out.height, th);
    EXPECT_EQ(out.data, std::vector<std::uint8_t>(std::size_t{tw} * th * 4, 0)) << sw << "x" << sh;
  }
}

TEST(FrameScale, CoverCropsTheExcessEqually) {
  // 640 x 480 to 1280 x 720: factor 2 (the larger of 1.5 and 2), so 60 rows at
  // the top and 60 at the bottom of the source are not shown.
  // G = y / 2 tells the source row, B = x (low byte) the source column.
  // Upscaling weighs neighbours in 7 bits (libyuv's column filter): a channel
  // may come out up to 2 below the exact blend, so the values are compared
  // within 2 and the picture stays all but opaque.
  Frame src = gradient(640, 480);
  for (std::uint32_t y = 0; y < 480; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) src.data[(x + y * 640) * 4 + 1] = static_cast<std::uint8_t>(y / 2);
  Frame out = scale_into_frame(src, 1280, 720);
  ASSERT_EQ(out.data.size(), 1280u * 720 * 4);
  // The first row shown is source row 60 (G 30), the last 419 (G 209); rows
  // 59 and 420 (G 29 and 210) would be the cropped ones.
  EXPECT_NEAR(px(out, 0, 0)[1], 30, 1);
  EXPECT_NEAR(px(out, 0, 719)[1], 209, 2);
  EXPECT_LT(px(out, 0, 0)[1], px(out, 0, 2)[1] + 1);
  // Columns: no crop; the edges are the first and last source column.
  EXPECT_EQ(px(out, 0, 300)[0], 0);
  EXPECT_NEAR(px(out, 1279, 300)[0], static_cast<std::uint8_t>(639), 1);
  // Between two source columns the value is interpolated: x = 3 samples 1.25, x = 4 samples 1.75.
  EXPECT_NEAR(px(out, 3, 300)[0], 1, 1);
  EXPECT_NEAR(px(out, 4, 300)[0], 2, 1);
  EXPECT_GT(px(out, 4, 300)[0], px(out, 2, 300)[0]);
  for (std::size_t i = 3; i < out.data.size(); i += 4) ASSERT_GE(out.data[i], 253);
}

TEST(FrameScale, DownscalesSampleTheCentreOfEachTargetPixel) {
  // 1280 x 720 to the preview's 320 x 180: target pixel x samples source x * 4 + 1.5.
  Frame out = scale_into_frame(gradient(1280, 720), 320, 180);
  for (std::uint32_t x : {0u, 10u, 63u})
    for (std::uint32_t y : {0u, 7u, 40u}) {
      EXPECT_NEAR(px(out, x, y)[0], (x * 4 + 1.5), 1) << x << "," << y;  // B = x below 256
      EXPECT_NEAR(px(out, x, y)[1], (y * 4 + 1.5), 1) << x << "," << y;  // G = y below 256
    }
}

TEST(FrameScale, WideSourceIsCroppedAtTheSides) {
  // 400 x 100 to 100 x 100: factor 1, 150 columns cut on each side.
  Frame src = gradient(400, 100);
  Frame out = scale_into_frame(src, 100, 100);
  for (std::uint32_t x : {0u, 50u, 99u})
    EXPECT_EQ(px(out, x, 7), (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(150 + x), 7,
                                                          static_cast<std::uint8_t>(157 + x), 255}));
}

TEST(FrameScale, ReusedTargetIsResized) {
  Frame out = gradient(2, 2);
  scale_into(gradient(64, 64), 32, 16, out);
  EXPECT_EQ(out.width, 32u);
  EXPECT_EQ(out.height, 16u);
  EXPECT_EQ(out.data.size(), 32u * 16 * 4);
}

struct BufferCase {
  const char* name;
  const char* format;
  std::vector<std::uint8_t> bytes;
  std::uint32_t width, height;
  std::optional<std::vector<std::array<std::uint8_t, 4>>> pixels;  // none: refused
};

TEST(CameraBuffers, ConvertOrRefuse) {
  const std::vector<BufferCase> cases = {
      {"rgb", "RAWRGB", {10, 20, 30}, 1, 1, {{{30, 20, 10, 255}}}},
      {"bgr", "RAWBGR", {10, 20, 30}, 1, 1, {{{10, 20, 30, 255}}}},
      {"rgb short", "RAWRGB", {10, 20, 30, 40, 50}, 2, 1, std::nullopt},
      {"grey", "GRAY", {77, 0}, 2, 1, {{{77, 77, 77, 255}, {0, 0, 0, 255}}}},
      {"grey short", "GRAY", {77}, 2, 1, std::nullopt},
      // Y 235 / 16 with neutral chroma are white and black; the pair shares U, V.
      {"yuyv white black", "YUYV", {235, 128, 16, 128}, 2, 1, {{{255, 255, 255, 255}, {0, 0, 0, 255}}}},
      // Full red in BT.601 limited range (Y 81, U 90, V 240).
      {"yuyv red", "YUYV", {81, 90, 81, 240}, 2, 1, {{{0, 0, 255, 255}, {0, 0, 255, 255}}}},
      // Full blue (Y 41, U 240, V 110).
      {"yuyv blue", "YUYV", {41, 240, 41, 110}, 2, 1, {{{255, 0, 0, 255}, {255, 0, 0, 255}}}},
      {"yuyv odd width", "YUYV", std::vector<std::uint8_t>(3 * 1 * 2 + 2, 128), 3, 1, std::nullopt},
      {"yuyv short", "YUYV", {235, 128, 16}, 2, 1, std::nullopt},
      // 2 x 2 NV12: one chroma pair for the block.
      {"nv12",
       "NV12",
       {235, 16, 16, 235, 128, 128},
       2,
       2,
       {{{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}}},
      {"nv12 odd height", "NV12", std::vector<std::uint8_t>(2 * 3 * 2, 128), 2, 3, std::nullopt},
      {"nv12 short", "NV12", {235, 16, 16, 235, 128}, 2, 2, std::nullopt},
      {"unknown", "H264", {1, 2, 3, 4}, 1, 1, std::nullopt},
      {"jpeg garbage", "MJPEG", {0xFF, 0xD8, 0x00, 0x11}, 1, 1, std::nullopt},
      {"jpeg empty", "MJPEG", {}, 1, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = camera_frame_to_frame(c.format, c.bytes, c.width, c.height);
    ASSERT_EQ(f.has_value(), c.pixels.has_value());
    if (!f) continue;
    ASSERT_EQ(f->width, c.width);
    ASSERT_EQ(f->height, c.height);
    // The YUV rules' fixed point gives each channel within 2 of the exact value;
    // the other formats are byte shuffles, exact.
    const int tolerance = std::string_view(c.format) == "YUYV" || std::string_view(c.format) == "NV12" ? 2 : 0;
    for (std::uint32_t i = 0; i < c.pixels->size(); ++i)
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(px(*f, i % c.width, i / c.width)[ch], (*c.pixels)[i][ch], tolerance) << "pixel " << i << " " << ch;
  }
}

TEST(CameraBuffers, Nv12ChromaIsSharedByEachTwoByTwoBlock) {
  // 4 x 2: left block red-ish chroma, right block blue-ish; Y flat 128.
  std::vector<std::uint8_t> b(4 * 2 + 4, 128);
  b[8] = 90, b[9] = 240;    // left block: U 90, V 240
  b[10] = 240, b[11] = 90;  // right block: U 240, V 90
  auto f = camera_frame_to_frame("NV12", b, 4, 2);
  ASSERT_TRUE(f);
  for (std::uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(px(*f, 0, y), px(*f, 1, y));
    EXPECT_EQ(px(*f, 2, y), px(*f, 3, y));
    EXPECT_GT(px(*f, 0, y)[2], px(*f, 0, y)[0]);  // more red than blue
    EXPECT_GT(px(*f, 2, y)[0], px(*f, 2, y)[2]);  // more blue than red
  }
}

TEST(Jpeg, DecodesColourGreyAndProgressiveAndRefusesBrokenPictures) {
  Frame colour = solid_frame(64, 48, 0x3080C0);
  auto c = decode_jpeg_frame(encode_jpeg(colour));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 64u);
  EXPECT_EQ(c->height, 48u);
  auto p = px(*c, 10, 10);
  EXPECT_NEAR(p[0], 0xC0, 2);
  EXPECT_NEAR(p[1], 0x80, 2);
  EXPECT_NEAR(p[2], 0x30, 2);
  EXPECT_EQ(p[3], 255);

  auto prog = decode_jpeg_frame(encode_jpeg(colour, false, true));
  ASSERT_TRUE(prog);
  EXPECT_NEAR(px(*prog, 5, 5)[2], 0x30, 2);

  Frame grey = solid_frame(16, 16, 0x4D4D4D);  // 77
  auto g = decode_jpeg_frame(encode_jpeg(grey, true));
  ASSERT_TRUE(g);
  auto gp = px(*g, 3, 3);
  EXPECT_NEAR(gp[0], 77, 1);
  EXPECT_EQ(gp[0], gp[1]);
  EXPECT_EQ(gp[1], gp[2]);
  EXPECT_EQ(gp[3], 255);

  // Through the webcam path the JPEG's own size wins over the buffer's.
  auto via = camera_frame_to_frame("MJPEG", encode_jpeg(colour), 1280, 720);
  ASSERT_TRUE(via);
  EXPECT_EQ(via->width, 64u);

  const auto good = encode_jpeg(gradient(64, 48));
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<std::uint8_t> corrupt = good;
  for (std::size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 40; ++i) corrupt[i] = 0xFF;
  std::vector<std::uint8_t> header_only(good.begin(), good.begin() + 2);
  for (const auto* bad : {&truncated, &corrupt, &header_only}) EXPECT_FALSE(decode_jpeg_frame(*bad));
}

struct YuyvCase {
  std::uint32_t rgb;
  std::uint8_t y, u, v;
};

TEST(Yuyv, Bt601LimitedRangeColours) {
  // Y exact; U and V within 1 (the pair's chroma comes from its mean colour).
  for (auto c : std::vector<YuyvCase>{{0xFFFFFF, 235, 128, 128},
                                      {0x000000, 16, 128, 128},
                                      {0xFF0000, 82, 90, 240},
                                      {0x00FF00, 144, 54, 34},
                                      {0x0000FF, 41, 240, 110}}) {
    std::vector<std::uint8_t> out;
    frame_to_yuyv_bytes(solid_frame(4, 2, c.rgb), 4, 2, out);
    ASSERT_EQ(out.size(), 16u);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      EXPECT_EQ(out[i], c.y) << std::hex << c.rgb;
      EXPECT_NEAR(out[i + 1], c.u, 1) << std::hex << c.rgb;
      EXPECT_EQ(out[i + 2], c.y) << std::hex << c.rgb;
      EXPECT_NEAR(out[i + 3], c.v, 1) << std::hex << c.rgb;
    }
  }
}

TEST(Yuyv, PairsAverageTheirChromaAndRoundTripThroughTheWebcamRule) {
  Frame f = solid_frame(2, 1, 0xFF0000);
  put_pixel(f, 1, 0, 0x0000FF);
  std::vector<std::uint8_t> out;
  frame_to_yuyv_bytes(f, 2, 1, out);
  EXPECT_EQ(out[0], 82);
  EXPECT_EQ(out[2], 41);
  EXPECT_NEAR(out[1], (90 + 240) / 2, 1);
  EXPECT_NEAR(out[3], (240 + 110) / 2, 1);

  // Grey levels survive YUYV out and back within the rounding of the two rules.
  Frame grey = solid_frame(8, 2, 0x7F7F7F);
  frame_to_yuyv_bytes(grey, 8, 2, out);
  auto back = camera_frame_to_frame("YUYV", out, 8, 2);
  ASSERT_TRUE(back);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px(*back, 3, 1)[c], 0x7F, 1);
}

TEST(Yuyv, OtherSizesAreScaledToTheDeviceFirst) {
  std::vector<std::uint8_t> out;
  frame_to_yuyv_bytes(solid_frame(640, 480, 0xFFFFFF), 1280, 720, out);
  ASSERT_EQ(out.size(), 1280u * 720 * 2);
  // White, within the upscale's 2 levels.
  EXPECT_NEAR(out[0], 235, 2);
  EXPECT_NEAR(out[out.size() - 2], 235, 2);
}

TEST(Nv12, Bt709PlanesAndBlockAverages) {
  Frame f = solid_frame(4, 2, 0xFFFFFF);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 2; x < 4; ++x) put_pixel(f, x, y, 0x000000);
  std::vector<std::uint8_t> out;
  bgra_to_nv12(f, out);
  ASSERT_EQ(out.size(), 4u * 2 * 3 / 2);
  EXPECT_EQ(out[0], 235);
  EXPECT_EQ(out[2], 16);
  EXPECT_EQ(out[8], 127);  // white's U rounds down in these coefficients
  EXPECT_EQ(out[9], 128);
  // Pure red: Y = ((47 * 255 + 128) >> 8) + 16 = 63, U = 102, V = 240.
  bgra_to_nv12(solid_frame(2, 2, 0xFF0000), out);
  EXPECT_EQ(out[0], 63);
  EXPECT_EQ(out[4], 102);
  EXPECT_EQ(out[5], 240);
}

TEST(Placeholder, BackgroundSquareAndLetterWhereTheyBelong) {
  Frame p = placeholder_frame();
  ASSERT_EQ(p.width, 1280u);
  ASSERT_EQ(p.height, 720u);
  const std::array<std::uint8_t, 4> bg{0x0F, 0x0B, 0x0B, 0xFF}, mark{0x3A, 0x34, 0x34, 0xFF},
      white{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(px(p, 0, 0), bg);
  EXPECT_EQ(px(p, 1279, 719), bg);
  // The square spans 550..729 x 270..449; its corners are rounded (radius 36).
  EXPECT_EQ(px(p, 560, 360), mark);
  EXPECT_EQ(px(p, 550, 360), mark);
  EXPECT_EQ(px(p, 549, 360), bg);
  EXPECT_EQ(px(p, 730, 360), bg);
  EXPECT_EQ(px(p, 550, 270), bg);  // a rounded corner
  EXPECT_EQ(px(p, 640, 270), mark);
  // The letter's white pixels fill exactly x 594..669, y 290..430.
  std::uint32_t minx = 9999, maxx = 0, miny = 9999, maxy = 0;
  for (std::uint32_t y = 0; y < 720; ++y)
    for (std::uint32_t x = 0; x < 1280; ++x)
      if (px(p, x, y) == white) {
        minx = std::min(minx, x), maxx = std::max(maxx, x);
        miny = std::min(miny, y), maxy = std::max(maxy, y);
      }
  EXPECT_EQ(minx, 594u);
  EXPECT_EQ(maxx, 669u);
  EXPECT_EQ(miny, 290u);
  EXPECT_EQ(maxy, 430u);
  // A "V": open at the top centre, closed at the bottom centre.
  EXPECT_EQ(px(p, 631, 292), mark);
  EXPECT_EQ(px(p, 632, 429), white);
}

TEST(Draw, RectanglesAndMarksAreClippedToTheFrame) {
  Frame f = solid_frame(10, 10, 0);
  fill_rect(f, -5, -5, 2, 2);
  fill_rect(f, 8, 8, 50, 50);
  fill_rect(f, 5, 5, 5, 9);  // empty
  EXPECT_EQ(px(f, 1, 1)[0], 255);
  EXPECT_EQ(px(f, 2, 2)[0], 0);
  EXPECT_EQ(px(f, 9, 9)[0], 255);
  EXPECT_EQ(px(f, 5, 5)[0], 0);
  draw_rounded_square(f, 0, 0, 30, 0x112233);  // mostly outside: nothing breaks
  draw_rounded_square(f, 9, 9, 120, 0x112233);
  EXPECT_EQ(f.data.size(), 400u);
}

TEST(WriteWhole, EveryByteArrivesThroughAPipeReadInSmallChunks) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::uint8_t> big(1280 * 720 * 2);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> got;
  std::thread reader([&] {
    std::uint8_t chunk[997];
    for (;;) {
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
  });
  OutputDevice dev{fds[1], 1280, 720, {}};
  EXPECT_EQ(write_whole(fds[1], big), std::nullopt);
  EXPECT_EQ(frame_to_yuyv(dev, solid_frame(1280, 720, 0xFFFFFF)), std::nullopt);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  ASSERT_EQ(got.size(), big.size() * 2);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
  EXPECT_EQ(got[big.size()], 235);
  EXPECT_EQ(got[big.size() + 1], 128);
}

TEST(WriteWhole, ClosedReaderAndFullDeviceAreErrors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::vector<std::uint8_t> b(100, 1);
  signal(SIGPIPE, SIG_IGN);
  auto e = write_whole(fds[1], b);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "Broken pipe");
  close(fds[1]);

  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  auto f = write_whole(full, b);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, "No space left on device");
  close(full);
}

TEST(WriteWhole, MemfdHoldsOneYuyvPicture) {
  int fd = memfd_create("vcam-out", 0);
  ASSERT_GE(fd, 0);
  OutputDevice dev{fd, 1280, 720, {}};
  ASSERT_EQ(frame_to_yuyv(dev, placeholder_frame()), std::nullopt);
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 1280 * 720 * 2);
  std::vector<std::uint8_t> back(1280 * 720 * 2);
  ASSERT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  auto f = camera_frame_to_frame("YUYV", back, 1280, 720);
  ASSERT_TRUE(f);
  EXPECT_NEAR(px(*f, 0, 0)[0], 0x0F, 2);
  EXPECT_EQ(px(*f, 640, 420)[0], 255);  // the letter's bottom is white
  close(fd);
}

}  // namespace
}  // namespace velmora::vcam
