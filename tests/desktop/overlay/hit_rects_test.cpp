// The views' clickable rectangles: decoding, what is kept, and where a pointer
// lets clicks through.
#include "base/common/json.hpp"
#include "desktop/overlay/click_through.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;
using namespace velmora::overlay;

TEST(HitRects, DecodesObjectsAndFourNumberArrays) {
  auto r = read_hit_rects(json::parse(R"([{"x":1,"y":2.5,"w":3,"h":4,"extra":"ignored"},[5,6,7,8]])"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (std::vector<HitRect>{{1, 2.5, 3, 4}, {5, 6, 7, 8}}));
}

TEST(HitRects, RejectsMalformedElements) {
  const struct {
    const char* rects;
    const char* error;
  } cases[] = {
      {R"([[1,2,3]])", "invalid length 3, expected struct HitRect with 4 elements"},
      {R"([[1,2,3,4,5]])", "invalid length 5, expected struct HitRect with 4 elements"},
      {R"([{"x":1,"y":2,"w":3}])", "missing field `h`"},
      {R"([{"x":"1","y":2,"w":3,"h":4}])", "invalid type: string \"1\", expected f64"},
      {R"([[1,2,null,4]])", "invalid type: null, expected f64"},
      {R"({"x":1})", "invalid type: map, expected a sequence"},
      {R"([7])", "invalid type: integer `7`, expected struct HitRect"},
  };
  for (const auto& c : cases) {
    auto r = read_hit_rects(json::parse(c.rects));
    ASSERT_FALSE(r.has_value()) << c.rects;
    EXPECT_EQ(r.error(), c.error) << c.rects;
  }
}

TEST(HitRects, SlotKeepsOnlyRectanglesWithArea) {
  HitSlot slot;
  EXPECT_FALSE(slot.load().has_value());
  slot.store({{0, 0, 0, 5}, {1, 1, 2, 2}, {0, 0, 5, -1}, {3, 3, 4, 4}});
  EXPECT_EQ(slot.load(), (std::vector<HitRect>{{1, 1, 2, 2}, {3, 3, 4, 4}}));
  // A report of only empty rectangles is an empty report, not "never reported".
  slot.store({{0, 0, 0, 0}});
  ASSERT_TRUE(slot.load().has_value());
  EXPECT_TRUE(slot.load()->empty());
}

TEST(HitRects, WhereClicksPassThrough) {
  using Rects = std::optional<std::vector<HitRect>>;
  const Rects box = std::vector<HitRect>{{10, 10, 20, 20}};
  const struct {
    const char* what;
    Rects rects;
    double pointer_x, pointer_y, inner_x, inner_y, scale;
    bool passes;
  } cases[] = {
      {"never reported", std::nullopt, 5, 5, 0, 0, 1, false},
      {"empty report", std::vector<HitRect>{}, 15, 15, 0, 0, 1, true},
      {"inside", box, 15, 15, 0, 0, 1, false},
      {"left and top edges are inside", box, 10, 10, 0, 0, 1, false},
      {"right edge is outside", box, 30, 15, 0, 0, 1, true},
      {"bottom edge is outside", box, 15, 30, 0, 0, 1, true},
      {"relative to the content origin", box, 115, 215, 100, 200, 1, false},
      {"outside after the origin", box, 15, 15, 100, 200, 1, true},
      // 100 physical pixels right of the origin on a 2x display is logical x 50.
      {"scaled 2x", std::vector<HitRect>{{50, 0, 1, 1}}, 100, 0, 0, 0, 2, false},
      {"scaled 2x, before the rect", std::vector<HitRect>{{50, 0, 1, 1}}, 98, 0, 0, 0, 2, true},
      {"no scale", box, 15, 15, 0, 0, 0, false},
      {"scale not a number", std::vector<HitRect>{}, 15, 15, 0, 0, std::nan(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passes_through(c.rects, c.pointer_x, c.pointer_y, c.inner_x, c.inner_y, c.scale), c.passes) << c.what;
  }
}
