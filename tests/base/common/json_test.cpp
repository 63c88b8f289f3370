#include "base/common/json.hpp"

#include <gtest/gtest.h>

#include <limits>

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
