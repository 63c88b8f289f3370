// What the latency benchmarks share: the figures of a set of measurements, and
// the hand-over that starts an utterance at a writer thread's next buffer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora::bench {

using LatencyClock = std::chrono::steady_clock;

struct Stats {
  std::vector<double> ms;
  int missed = 0;
  double pct(double p) const {
    if (ms.empty()) return NAN;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(s.size()))) - 1;
    return s[std::min(i, s.size() - 1)];
  }
};

inline void print(const char* what, const Stats& s) {
  std::printf("  %-36s median %6.1f  p95 %6.1f  max %6.1f ms  (%zu measured, %d missed)\n", what, s.pct(0.5),
              s.pct(0.95), s.pct(1.0), s.ms.size(), s.missed);
}

// Asked for by the measuring thread (`utter`), taken by the writer thread at
// its next buffer (`take`), which notes when that buffer went out.
class UtteranceStart {
 public:
  // Writer thread: whether an utterance starts with this buffer.
  bool take() {
    if (!want_.exchange(false)) return false;
    std::lock_guard g(mu_);
    started_ = LatencyClock::now();
    return true;
  }
  // Measuring thread: starts an utterance; answers when its first buffer went out.
  LatencyClock::time_point utter() {
    {
      std::lock_guard g(mu_);
      started_.reset();
    }
    want_ = true;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard g(mu_);
      if (started_) return *started_;
    }
  }

 private:
  std::atomic<bool> want_{false};
  std::mutex mu_;
  std::optional<LatencyClock::time_point> started_;
};

}  // namespace velmora::bench
