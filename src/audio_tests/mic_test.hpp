#pragma once
// The microphone test's kept takes: filled by a recording, read by playback and
// the echo test, emptied by the views.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::audio_tests {

struct MicTestTake {
  std::vector<std::int16_t> noise;   // last noise take, at the device's rate
  std::vector<std::int16_t> speech;  // last speech take, 16 kHz
  std::string device;                // the device's own name
  std::uint32_t rate = 0;
  bool raw = false;
};

struct MicTestSlot {
  std::mutex mu;
  std::optional<MicTestTake> take;
};
MicTestSlot& mic_test_slot();

// Drops the kept takes; an empty slot stays empty.
void mic_test_clear();

}  // namespace velmora::audio_tests
