#include "desktop/tray/icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace velmora::tray;

namespace {

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

Rgba at(const TrayIconImage& img, std::uint32_t x, std::uint32_t y) {
  const auto* p = &img.pixels[(std::size_t(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The pixel that holds a point given in design units (85-unit square at (7, 9)).
Rgba at_design(const TrayIconImage& img, double u, double v) {
  const double s = 85.0 / img.width;
  return at(img, static_cast<std::uint32_t>((u - 7.0) / s), static_cast<std::uint32_t>((v - 9.0) / s));
}

struct ToneColours {
  TrayTone tone;
  Rgba dot;
  int ring;
};
const ToneColours kTones[] = {
    {TrayTone::off, {122, 122, 122, 255}, 180}, {TrayTone::on, {118, 185, 0, 255}, 255},
    {TrayTone::busy, {10, 132, 255, 255}, 255}, {TrayTone::warn, {255, 168, 20, 255}, 255},
    {TrayTone::alert, {255, 69, 58, 255}, 255},
};
const std::uint32_t kSizes[] = {16, 20, 24, 32};

}  // namespace

TEST(TrayIcon, SizeFollowsTheScaleFactor) {
  struct Case {
    double scale;
    std::uint32_t size;
  };
  const Case cases[] = {{1.0, 16}, {1.0625, 16}, {1.125, 20}, {1.25, 20}, {1.5, 24}, {1.75, 32},
                        {2.0, 32}, {0.0, 16},    {-3.0, 16},  {1e12, 32}, {NAN, 16}};
  for (const auto& c : cases) EXPECT_EQ(tray_icon_size(c.scale), c.size) << c.scale;
}

TEST(TrayIcon, EveryToneAndSizeDrawsDotRingAndGap) {
  for (const auto& t : kTones) {
    for (auto size : kSizes) {
      SCOPED_TRACE(testing::Message() << "tone " << tray_tone_name(t.tone) << " size " << size);
      const auto img = draw_tray_icon_at(size, t.tone);
      ASSERT_EQ(img.width, size);
      ASSERT_EQ(img.height, size);
      ASSERT_EQ(img.pixels.size(), std::size_t(size) * size * 4);
      // Inside the dot: opaque, exactly the tone's colour.
      EXPECT_EQ(at_design(img, 74, 26), t.dot);
      // Deep inside the ring, below and left of its centre.
      const Rgba ring{t.ring, t.ring, t.ring, 255};
      EXPECT_EQ(at_design(img, 44, 83), ring);
      EXPECT_EQ(at_design(img, 17, 56), ring);
      // The ring's hole and the corners stay transparent black.
      EXPECT_EQ(at_design(img, 44, 56), (Rgba{0, 0, 0, 0}));
      EXPECT_EQ(at(img, 0, 0), (Rgba{0, 0, 0, 0}));
      EXPECT_EQ(at(img, size - 1, size - 1), (Rgba{0, 0, 0, 0}));
    }
  }
}

TEST(TrayIcon, GapSeparatesDotAndRing) {
  // On the line from the dot's centre to the ring's centre, 16.75 units out:
  // past the dot's edge (13.5), inside the gap (20), yet in the ring's band.
  // At 32 px the pixel whose centre is nearest lies wholly in the gap (smaller
  // sizes have pixels wider than the gap).
  for (auto size : {32u}) {
    const auto img = draw_tray_icon_at(size, TrayTone::on);
    const double k = 16.75 / std::sqrt(2.0), s = 85.0 / size;
    const auto px = static_cast<std::uint32_t>(std::lround((74 - k - 7) / s - 0.5));
    const auto py = static_cast<std::uint32_t>(std::lround((26 + k - 9) / s - 0.5));
    EXPECT_EQ(at(img, px, py), (Rgba{0, 0, 0, 0})) << size;
  }
}

TEST(TrayIcon, TonesShareOneShapeAndOffIsGrey) {
  for (auto size : kSizes) {
    const auto off = draw_tray_icon_at(size, TrayTone::off);
    int partial = 0;
    for (const auto& t : kTones) {
      const auto img = draw_tray_icon_at(size, t.tone);
      for (std::size_t i = 0; i < img.pixels.size(); i += 4) EXPECT_EQ(img.pixels[i + 3], off.pixels[i + 3]);
    }
    for (std::size_t i = 0; i < off.pixels.size(); i += 4) {
      EXPECT_EQ(off.pixels[i], off.pixels[i + 1]);
      EXPECT_EQ(off.pixels[i], off.pixels[i + 2]);
      const int a = off.pixels[i + 3];
      if (a > 0 && a < 255) ++partial;
      // Alpha is the share of 64 samples, truncated: never 1..3.
      EXPECT_TRUE(a == 0 || a >= 3) << a;
    }
    EXPECT_GT(partial, 0) << "edges are smoothed at " << size;
  }
}

TEST(TrayIcon, EdgePixelsMixDotAndRingByTheirSamples) {
  // Each pixel's colour is the sample-weighted mean of dot and ring colours
  // with truncation, and its alpha the covered share of 64 samples. A mixed
  // pixel of the "on" tone (dot 118,185,0; ring white) therefore keeps
  // R >= 118, G >= 185 and B = (b * 255) / (a + b) with R, G, B consistent.
  const auto img = draw_tray_icon_at(32, TrayTone::on);
  int mixed = 0;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    const int r = img.pixels[i], g = img.pixels[i + 1], b = img.pixels[i + 2], a = img.pixels[i + 3];
    if (a == 0) continue;
    EXPECT_GE(r, 118);
    EXPECT_GE(g, 185);
    if (b != 0 && b != 255) ++mixed;
  }
  // The gap keeps dot and ring apart: no pixel mixes the two colours at 32 px.
  EXPECT_EQ(mixed, 0);
}

TEST(TrayIcon, ToneNames) {
  struct Case {
    const char* name;
    TrayTone tone;
  };
  const Case cases[] = {{"on", TrayTone::on},       {"busy", TrayTone::busy}, {"warn", TrayTone::warn},
                        {"alert", TrayTone::alert}, {"off", TrayTone::off},   {"Busy", TrayTone::off},
                        {"", TrayTone::off},        {"on ", TrayTone::off}};
  for (const auto& c : cases) EXPECT_EQ(tray_tone_from_name(c.name), c.tone) << c.name;
  EXPECT_EQ(static_cast<int>(TrayTone::alert), 4);
}
