/*
 * Checks the JSON helpers: how floats become numbers, how values are copied between the ordered
 * and the sorted kind, and how text from outside is bounded before it is parsed. Depth is the
 * common concern of the later tests, since copies must not recurse by it and parse_bounded must
 * refuse too much of it.
 */
#include "base/common/json.hpp"
#include "base/common/json_bounds.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <limits>
#include <string>

using namespace velmora;

TEST(Json, F32ViewIsShortestAndRoundTrips) {
  struct Case {
    float in;
    const char* text;
  };
  const Case cases[] = {
      {0.6f, "0.6"},   {1.0f, "1.0"}, {0.25f, "0.25"}, {1e-7f, "1e-07"}, {3.4028235e38f, "3.4028235e+38"},
      {-0.1f, "-0.1"},
  };
  for (const auto& c : cases) {
    // The view holds the double with the shortest text that still casts back to the same float, so
    // 0.6f prints as 0.6. Plain widening, as f32_store does, prints 0.6000000238418579.
    json j = f32_view(c.in);
    EXPECT_EQ(j.dump(), c.text) << c.in;
    EXPECT_EQ(static_cast<float>(j.get<double>()), c.in);
  }
}

TEST(Json, F32StoreWidensExactly) {
  EXPECT_EQ(f32_store(0.6f).get<double>(), static_cast<double>(0.6f));
  EXPECT_EQ(f32_store(0.6f).dump(), "0.6000000238418579");
}

TEST(Json, NonFiniteIsNull) {
  // JSON has no notation for NaN or the infinities.
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    EXPECT_TRUE(f32_view(v).is_null());
    EXPECT_TRUE(f32_view_o(v).is_null());
    EXPECT_TRUE(f32_store(v).is_null());
    EXPECT_TRUE(f64_value(static_cast<double>(v)).is_null());
  }
}

TEST(Json, OrderedKeepsDeclaredOrderSortedUsesByteOrder) {
  ojson o;
  o["zeta"] = 1;
  o["Alpha"] = 2;
  o["alpha"] = 3;
  EXPECT_EQ(o.dump(), R"({"zeta":1,"Alpha":2,"alpha":3})");
  EXPECT_EQ(to_sorted(o).dump(), R"({"Alpha":2,"alpha":3,"zeta":1})");
}

TEST(Json, CopiesKeepKindsAndOrder) {
  // 18446744073709551615 is the largest unsigned 64-bit value; a copy through a signed integer or
  // a double would change it.
  ojson o = ojson::parse(R"({"z":[1,-2,18446744073709551615,1.5,"é",true,null,{"b":{},"a":[]}],"a":{"y":0,"x":1}})");
  // Set after parsing, because JSON text cannot carry a NaN; it dumps as null.
  o["nan"] = std::numeric_limits<double>::quiet_NaN();
  const json sorted = to_sorted(o);
  EXPECT_EQ(sorted.dump(),
            R"({"a":{"x":1,"y":0},"nan":null,"z":[1,-2,18446744073709551615,1.5,"é",true,null,{"a":[],"b":{}}]})");
  EXPECT_TRUE(sorted["z"][2].is_number_unsigned());
  EXPECT_TRUE(sorted["z"][1].is_number_integer());
  // Converting back keeps the sorted order: the order in which the keys were first declared is
  // gone.
  const ojson back = to_ordered(sorted);
  EXPECT_EQ(back.dump(), sorted.dump());
  EXPECT_EQ(to_ordered(json(7)).dump(), "7");
}

namespace {

// Runs `fn` on a thread with a small stack, as the run time's workers have
// (smaller still, so a copy that recursed by depth would overflow it at once).
void on_small_stack(void (*fn)()) {
  // The function travels through the thread's void pointer argument, so it must be a plain
  // function or a lambda without captures. The join keeps the test from ending before the thread's
  // checks have run.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* f) -> void* {
                  reinterpret_cast<void (*)()>(f)();
                  return nullptr;
                },
                reinterpret_cast<void*>(fn)),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(t, nullptr);
}

// Follows the first child of each container down to a plain value, in a loop so that the check
// itself needs no stack. Every container on that path must hold at least one element.
template <class J>
std::size_t depth_of(const J& v) {
  std::size_t d = 0;
  for (const J* p = &v; p->is_array() || p->is_object(); p = p->is_array() ? &p->front() : &p->begin().value()) ++d;
  return d;
}

}  // namespace

TEST(Json, CopiesOfDeepValuesNeedNoStackByDepth) {
  on_small_stack([] {
    // 256 KB shared among 50000 levels leaves about 5 bytes for each, too little for any call
    // frame.
    constexpr std::size_t kDepth = 50000;
    json deep = 1;
    // Even steps wrap the value in an object and odd steps in an array, so both kinds of container
    // are nested.
    for (std::size_t i = 0; i < kDepth; ++i)
      deep = (i % 2) ? json::array({std::move(deep)}) : json{{"k", std::move(deep)}};
    const ojson o = to_ordered(deep);
    EXPECT_EQ(depth_of(o), kDepth);
    EXPECT_EQ(depth_of(to_sorted(o)), kDepth);
  });
}

TEST(Json, NestingDepthSkipsStrings) {
  struct Case {
    const char* text;
    int depth;
  };
  // An escaped quote does not end a string, but the quote after an escaped backslash does. Closing
  // brackets without an opener do not push the count below zero, so ]]]{ still reaches 1, and
  // unclosed brackets count in full.
  const Case cases[] = {
      {"", 0},
      {"1", 0},
      {"{}", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {R"({"a":"[[[{{{"})", 1},
      {R"({"a":"\"[[[", "b":[1]})", 2},
      {R"({"a":"\\", "b":[1]})", 2},
      {"]]]{", 1},
      {"[[[", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_depth(c.text), c.depth) << c.text;
}

TEST(Json, OutsideTextDeeperThanTheBoundIsRefusedBeforeParsing) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    bool ok;
    // Only the start of the message, since the parser's own errors go on with details after the
    // identifier.
    std::string error;
  };
  const Case cases[] = {
      {R"({"type":"partial","text":"[[[["})", true, ""},
      {nested(kMaxJsonDepth), true, ""},
      {nested(kMaxJsonDepth + 1), false, "nests deeper than 64 levels"},
      // A hostile server's message: 20,000 levels in 40 KB.
      {nested(20000), false, "nests deeper than 64 levels"},
      {"{\"a\":", false, "[json.exception.parse_error.101]"},
      {"", false, "[json.exception.parse_error.101]"},
  };
  for (const auto& c : cases) {
    auto r = parse_bounded(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text.substr(0, 80);
    if (!c.ok) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
  }
  // The object is level 1 and the array inside it level 2, so a bound of 1 refuses it, and the
  // message names the bound that was passed.
  EXPECT_EQ(parse_bounded(R"({"a":[1]})", 1).error(), "nests deeper than 1 levels");
}
