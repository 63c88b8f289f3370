// The frame ring's writer and reader on two threads, built with the thread
// sanitizer: any data race between them ends the program with its report.
// Every frame the reader keeps must be whole (all bytes from one frame).
#include "camera/vcam/ring.hpp"

#include <cstdio>
#include <thread>

int main() {
  using namespace velmora::vcam;
  FrameRing ring;
  if (!init_ring(ring)) return 2;
  constexpr std::uint32_t w = 64, h = 32;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::vector<std::uint8_t> frame(w * h * 3 / 2);
    for (int n = 0; n < 2000; ++n) {
      std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(n));
      if (!ring_write_frame(ring, w, h, kFourccNv12, frame, static_cast<std::uint64_t>(n))) std::abort();
    }
    done = true;
  });
  RingReader reader;
  std::uint64_t torn = 0, kept = 0;
  while (!done.load()) {
    if (!ring_read_pass(ring, reader)) continue;
    ++kept;
    for (std::size_t i = 0; i < w * h * 3 / 2; ++i)
      if (reader.buffer[i] != reader.buffer[0]) ++torn;
  }
  writer.join();
  std::printf("kept %llu, read %llu, skipped %llu, bad sizes %llu, torn bytes %llu\n",
              static_cast<unsigned long long>(kept), static_cast<unsigned long long>(reader.stats.read),
              static_cast<unsigned long long>(reader.stats.skipped),
              static_cast<unsigned long long>(reader.stats.bad_sizes), static_cast<unsigned long long>(torn));
  return torn == 0 && reader.stats.bad_sizes == 0 ? 0 : 1;
}
