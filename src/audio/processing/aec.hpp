#pragma once
// Echo cancellation of the microphone against what the headphones play.
//
// `EchoCanceller` is a thin layer over the WebRTC audio-processing module
// (echo canceller only; its own noise suppression and gain control stay off).
// `EchoStage` is the microphone's echo step: it frames the capture in 10 ms
// frames at the stream's own rate, feeds the 16 kHz reference in 160-sample
// frames, and measures how much of the echo was removed.
#include "audio/contract/lanes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora::audio {

class EchoCanceller {
 public:
  struct Figures {
    std::optional<float> erl_db;
    std::optional<float> erle_db;
    std::optional<int> delay_ms;
  };

  virtual ~EchoCanceller() = default;
  // One 10 ms reference frame of 160 samples at 16 kHz in -1..1. False when refused.
  virtual bool process_render(std::span<const float> frame) = 0;
  // One 10 ms capture frame at the capture rate, -1..1, processed into `out`
  // (same length). False when refused; `out` is then unspecified.
  virtual bool process_capture(std::span<const float> in, std::span<float> out, int delay_ms) = 0;
  virtual Figures figures() = 0;
};

// The WebRTC module configured for a mono capture at `capture_rate` and a mono
// 16 kHz reference. Null when the module cannot be made for that rate.
std::unique_ptr<EchoCanceller> make_webrtc_echo_canceller(uint32_t capture_rate);

class EchoStage {
 public:
  static constexpr uint32_t kRenderRate = 16000;
  static constexpr size_t kRenderFrame = 160;
  static constexpr int kStreamDelayMs = 40;
  static constexpr float kActiveReferenceRms = 30.0f;
  static constexpr uint64_t kEchoWindowFrames = 200;

  // `canceller` may be given for tests; by default the WebRTC module is made.
  EchoStage(uint32_t rate, std::shared_ptr<EchoStats> stats, std::unique_ptr<EchoCanceller> canceller = nullptr);

  bool active() const { return active_; }
  // Switches the stage on (the caller empties the reference tap at the same time,
  // so that nothing played before counts).
  void activate();
  // One block with echo cancellation on. `reference` is everything taken out of
  // the tap for this block (16 kHz). Appends the processed samples (whole frames,
  // possibly none) to `out`.
  void process(std::span<const int16_t> reference, std::span<const int16_t> block, std::vector<int16_t>& out);
  // One block with echo cancellation off: when the stage was active, the
  // capture samples still waiting for a full frame come out first, so nothing is
  // lost at the switch; then the block unchanged.
  void bypass(std::span<const int16_t> block, std::vector<int16_t>& out);

  uint64_t frame() const { return frame_; }
  uint64_t frame_counter() const { return frame_counter_; }
  size_t waiting_capture() const { return capture_acc_.size(); }
  size_t waiting_render() const { return render_acc_.size(); }
  uint64_t echo_frames() const { return echo_frames_; }
  uint64_t removed_frames() const { return removed_frames_; }

  // Exposed for tests of the measurement: what one processed frame adds.
  void account_frame(double in_ms, double out_ms);

 private:
  float next_dither();

  std::unique_ptr<EchoCanceller> module_;
  std::shared_ptr<EchoStats> stats_;
  uint32_t rate_;
  uint64_t frame_;
  bool delay_set_ = false;
  std::optional<uint64_t> last_reference_frame_;
  std::vector<float> capture_acc_;
  std::vector<float> out_frame_;
  std::vector<float> render_acc_;
  uint64_t frame_counter_ = 0;
  uint64_t echo_frames_ = 0;
  uint64_t removed_frames_ = 0;
  double in_sum_ = 0.0;
  double out_sum_ = 0.0;
  uint32_t rng_ = 0x12345678u;
  uint32_t window_count_ = 0;
  bool active_ = false;
  bool echo_now_ = false;
};

}  // namespace velmora::audio
