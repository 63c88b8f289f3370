#pragma once
// Test guards for the services that scripts/with-services starts.
// Under scripts/test (VELMORA_TEST_SERVICES=1) a missing service is a failure;
// a test program run by hand without them skips the tests that need them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmora::test {

inline bool services_expected() {
  const char* v = std::getenv("VELMORA_TEST_SERVICES");
  return v && std::string(v) == "1";
}

inline bool have_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace velmora::test

// Use at the top of a test body.
#define VELMORA_REQUIRE_SERVICE(var)                                            \
  do {                                                                          \
    if (!::velmora::test::have_env(var)) {                                      \
      if (::velmora::test::services_expected()) FAIL() << var << " is not set"; \
      GTEST_SKIP() << var << " is not set (run through scripts/with-services)"; \
    }                                                                           \
  } while (0)
#define VELMORA_REQUIRE_PULSE() VELMORA_REQUIRE_SERVICE("PULSE_SERVER")
#define VELMORA_REQUIRE_DISPLAY() VELMORA_REQUIRE_SERVICE("DISPLAY")
