#include "updater/http.hpp"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

// A download's total is the announced length only when it is a plain decimal
// number; anything else reports the total as unknown.
TEST(ContentLength, OnlyADecimalLengthIsATotal) {
  struct Case {
    const char* line;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"Content-Length: 1234\r\n", 1234},
      {"content-length:0\r\n", 0},
      {"CONTENT-LENGTH: \t18446744073709551615 \r\n", 18446744073709551615ull},
      {"Content-Length: 18446744073709551616\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: 12abc\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length-Extra: 5\r\n", std::nullopt},
      {"Transfer-Encoding: chunked\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(content_length_of(c.line), c.total) << c.line;
}

}  // namespace
}  // namespace velmora::updater
