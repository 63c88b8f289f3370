// Random ids: the forms other systems accept (portal tokens take letters,
// digits and '_' only; room ids are URL-safe).
#include "base/common/random_id.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(RandomId, HexIdsAreLowercaseHexOfTheAskedLength) {
  for (std::size_t bytes : {0u, 1u, 4u, 16u}) {
    const std::string id = random_hex_id(bytes);
    EXPECT_EQ(id.size(), 2 * bytes);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(random_hex_id(16), random_hex_id(16));
}
