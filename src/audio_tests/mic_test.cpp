#include "audio_tests/mic_test.hpp"

namespace velmora::audio_tests {

MicTestSlot& mic_test_slot() {
  static MicTestSlot slot;
  return slot;
}

void mic_test_clear() {
  auto& slot = mic_test_slot();
  std::optional<MicTestTake> dropped;
  {
    std::lock_guard lock(slot.mu);
    dropped.swap(slot.take);
  }
  // The buffers are freed outside the lock.
}

}  // namespace velmora::audio_tests
