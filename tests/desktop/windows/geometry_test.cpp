// Stored window bounds: what reads back, and how saved bounds fit a monitor.
#include <gtest/gtest.h>

#include "desktop/windows/geometry.hpp"

using namespace velmora;
using namespace velmora::windows;

namespace {

// An entry is read whole or not at all: one missing, mistyped or out of range value gives nullopt,
// not partly filled bounds. Only "maximized" may be absent, and then it counts as false.
TEST(StoredBounds, ReadableForms) {
  struct Case {
    const char* text;
    std::optional<Bounds> want;
  };
  // Positions must fit a signed and sizes an unsigned 32-bit integer. The limits themselves are
  // accepted, while 3000000000 as x and 4294967296 as w are refused. A height of 0 is readable
  // too.
  const Case cases[] = {
      {R"({"x":120,"y":80,"w":1200,"h":790,"maximized":false})", Bounds{120, 80, 1200, 790, false}},
      {R"({"x":-5,"y":-7,"w":400,"h":300,"maximized":true,"extra":"ignored"})", Bounds{-5, -7, 400, 300, true}},
      {R"({"x":1,"y":2,"w":3,"h":4})", Bounds{1, 2, 3, 4, false}},  // maximized absent
      {R"([10,20,300,400])", Bounds{10, 20, 300, 400, false}},
      {R"([10,20,300,400,true])", Bounds{10, 20, 300, 400, true}},
      {R"({"x":-2147483648,"y":2147483647,"w":4294967295,"h":0})", Bounds{INT32_MIN, INT32_MAX, UINT32_MAX, 0, false}},
      // Unreadable entries.
      {R"({"x":1,"y":2,"w":-5,"h":4})", std::nullopt},
      {R"({"x":3000000000,"y":2,"w":5,"h":4})", std::nullopt},
      {R"({"x":1,"y":2,"w":4294967296,"h":4})", std::nullopt},
      {R"({"x":1,"y":2,"w":5})", std::nullopt},
      {R"({"x":1.5,"y":2,"w":5,"h":4})", std::nullopt},
      {R"({"x":"1","y":2,"w":5,"h":4})", std::nullopt},
      {R"({"x":1,"y":2,"w":5,"h":4,"maximized":"yes"})", std::nullopt},
      {R"([1,2,3])", std::nullopt},
      {R"(7)", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bounds_from_json(json::parse(c.text)), c.want) << c.text;
}

// Checks the exact stored form as well as the round trip, since a matching change in writer and
// reader would pass the round trip but lose settings already on disk.
TEST(StoredBounds, WrittenFormReadsBack) {
  Bounds b{-300, 40, 800, 600, true};
  json j = bounds_to_json(b);
  EXPECT_EQ(j, json::parse(R"({"x":-300,"y":40,"w":800,"h":600,"maximized":true})"));
  EXPECT_EQ(bounds_from_json(j), b);
}

// The expected values follow from fixing the size first and then the position, because the room
// left for x and y depends on the final size.
TEST(FitBounds, IntoTheMonitor) {
  const MonitorRect full_hd{0, 0, 1920, 1080};
  // Starts at x 1920, so a fit that forgets to add the monitor's origin fails here while it would
  // still pass on the first screen.
  const MonitorRect second{1920, 0, 1920, 1080};
  struct Case {
    const char* what;
    Bounds saved;
    MonitorRect monitor;
    Bounds want;
  };
  // A width of 1200 on the first screen allows x from 0 to 1920 - 1200 = 720, so 5000 becomes 720
  // and -300 becomes 0. The minimum of 320 wins over a smaller monitor: on 200x100 the window
  // stays 320x320 at the monitor's origin.
  const Case cases[] = {
      {"larger than the monitor", {0, 0, 4000, 3000, false}, full_hd, {0, 0, 1920, 1080, false}},
      {"smaller than the minimum", {50, 60, 100, 100, false}, full_hd, {50, 60, 320, 320, false}},
      {"exactly the minimum", {50, 60, 320, 321, false}, full_hd, {50, 60, 320, 321, false}},
      {"right of the monitor", {5000, 10, 1200, 700, false}, full_hd, {720, 10, 1200, 700, false}},
      {"left of the monitor", {-300, 10, 1200, 700, false}, full_hd, {0, 10, 1200, 700, false}},
      {"left of a second screen", {-300, 10, 1200, 700, false}, second, {1920, 10, 1200, 700, false}},
      {"below the monitor", {10, 2000, 500, 400, true}, full_hd, {10, 680, 500, 400, true}},
      {"monitor smaller than the minimum", {10, 10, 500, 500, false}, {0, 0, 200, 100}, {0, 0, 320, 320, false}},
      {"already inside", {100, 100, 800, 600, false}, second, {1920, 100, 800, 600, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_bounds(c.saved, c.monitor), c.want) << c.what;
}

}  // namespace
