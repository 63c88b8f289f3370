#pragma once
// The denoiser and voice detector of a 48 kHz microphone: 10 ms frames of 480
// samples in 16-bit scale (floats holding 16-bit values, not normalised) in,
// the denoised frame and a voice probability (0..1) out.
//
// Noise is removed by speexdsp's preprocessor. Its own voice probability hardly
// tells voice from steady noise on 10 ms frames, so the probability here is our
// own: how far the frame's speech band (up to 4 kHz) stands above the
// preprocessor's running noise estimate, confirmed by WebRTC's voice detector.
// Steady noise stays near its own estimate (0 to 5 dB above it); voiced speech
// stands well above it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velmora::audio {

class DenoiseState {
 public:
  static constexpr size_t kFrame = 480;
  static constexpr uint32_t kRate = 48000;

  DenoiseState();
  ~DenoiseState();
  DenoiseState(const DenoiseState&) = delete;
  DenoiseState& operator=(const DenoiseState&) = delete;

  // `in` and `out` hold kFrame values each (they may be the same memory).
  // Returns the voice probability of the frame. Other sizes leave `out`
  // untouched and return 0.
  float process_frame(std::span<const float> in, std::span<float> out);

  // Last frame's speech-band level above the noise estimate, dB (for tests and tuning).
  float last_snr_db() const { return last_snr_db_; }
  bool last_vad() const { return last_vad_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  float last_snr_db_ = 0.0f;
  bool last_vad_ = false;
};

// The voice probability from a speech-band level over the noise estimate and
// the voice detector's verdict: 0 up to 3 dB, 1 from 9 dB, linear between;
// without the detector's voice verdict at most half of that.
float voice_probability(float snr_db, bool detector_voice);

}  // namespace velmora::audio
