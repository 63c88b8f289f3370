#pragma once
// Polls a condition that another thread or task makes true, for tests that wait
// on loopback peers and run-time tasks. Never a timed assertion: the limit only
// keeps a broken test from hanging.
#include <chrono>
#include <functional>
#include <thread>

namespace velmora::test {

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace velmora::test
