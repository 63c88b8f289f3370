// The views' clickable rectangles: decoding, what is kept, and the input
// region they make.
#include "base/common/json.hpp"
#include "desktop/overlay/click_through.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::overlay;

// An array gives x, y, w, h in that order; an object is read by key, and unknown keys are skipped.
// Whole numbers and fractions both become doubles.
TEST(HitRects, DecodesObjectsAndFourNumberArrays) {
  auto r = read_hit_rects(json::parse(R"([{"x":1,"y":2.5,"w":3,"h":4,"extra":"ignored"},[5,6,7,8]])"));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (std::vector<HitRect>{{1, 2.5, 3, 4}, {5, 6, 7, 8}}));
}

// One bad element rejects the list with a text instead of an exception. The commands put their own
// "invalid args" prefix before these texts, so a change of wording here also breaks the
// dispatcher's test.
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
    // Has to stop the test, because reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r.has_value()) << c.rects;
    EXPECT_EQ(r.error(), c.error) << c.rects;
  }
}

// The slot has three states to tell apart: nothing stored yet, an empty list, and a list of
// rectangles.
TEST(HitRects, SlotKeepsOnlyRectanglesWithArea) {
  HitSlot slot;
  EXPECT_FALSE(slot.load().has_value());
  // Width 0 and height -1 both count as no area. The two that remain keep their order.
  slot.store({{0, 0, 0, 5}, {1, 1, 2, 2}, {0, 0, 5, -1}, {3, 3, 4, 4}});
  EXPECT_EQ(slot.load(), (std::vector<HitRect>{{1, 1, 2, 2}, {3, 3, 4, 4}}));
  // A report of only empty rectangles is an empty report, not "never reported".
  slot.store({{0, 0, 0, 0}});
  ASSERT_TRUE(slot.load().has_value());
  EXPECT_TRUE(slot.load()->empty());
}

// The left and top edges round down, the right and bottom edges round up, and the size is their
// difference. For x 10.5 and width 30 the edges are 10 and 41, which gives 31. For x -2.5 and
// width 5 they are -3 and 3, which gives 6; rounding towards zero would start at -2 and cut the
// edge.
TEST(HitRects, InputRegionInWholePixels) {
  using Rects = std::optional<std::vector<HitRect>>;
  using Region = std::optional<std::vector<InputRect>>;
  const struct {
    const char* what;
    Rects rects;
    Region region;
  } cases[] = {
      {"never reported: the whole window", std::nullopt, std::nullopt},
      {"an empty report: nothing", std::vector<HitRect>{}, std::vector<InputRect>{}},
      {"whole pixels stay", std::vector<HitRect>{{10, 20, 30, 40}}, std::vector<InputRect>{{10, 20, 30, 40}}},
      // A rectangle's fractions grow it outwards: a control's edge is never cut.
      {"fractions grow outwards", std::vector<HitRect>{{10.5, 20.2, 30, 40}}, std::vector<InputRect>{{10, 20, 31, 41}}},
      {"negative origin", std::vector<HitRect>{{-2.5, -0.5, 5, 1}}, std::vector<InputRect>{{-3, -1, 6, 2}}},
      {"each rectangle in its order", std::vector<HitRect>{{0, 0, 1, 1}, {5, 5, 2, 2}},
       std::vector<InputRect>{{0, 0, 1, 1}, {5, 5, 2, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(input_region(c.rects), c.region) << c.what;
}
