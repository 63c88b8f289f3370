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
  // The reference starts anew (the stage was switched on): nothing before
  // counts.
  virtual void reference_restarted() {}
  // The reference stalled (the headphones ran dry): what comes next of it
  // does not follow on in time from what came before.
  virtual void reference_stalled() {}
  // This many capture frames were lost before they reached the canceller:
  // the reference frames that went with them go too, so that what comes next
  // of the capture meets its own reference.
  virtual void captures_lost(size_t frames) { (void)frames; }
  // Whether the canceller is in its mode for a stalled reference (the longer
  // filter), which it leaves once the reference flows again.
  virtual bool stall_mode() const { return false; }
};

// How long the reference takes to come back in the capture, for two streams
// handed over side by side, one 10 ms frame of each at a time. Both are cut
// into 2.5 ms bins; a bin's feature is how much its level (over the last
// 10 ms, so that the voice's pitch averages out) rose or fell against 10 ms
// before: the onsets and ends of syllables, which an echo repeats whatever the
// room does to their colour. Twice a second the last 3 s of the capture's
// features (2 s for the first measurement) are correlated with the
// reference's at every lag from -250 to 500 ms; a measurement counts when the best
// lag stands out, and the delay is taken once two measurements in a row agree
// within 10 ms.
class EchoDelayEstimator {
 public:
  static constexpr size_t kBinsPerFrame = 4;       // 2.5 ms of a 10 ms frame
  static constexpr size_t kLevelBins = 4;          // the level is taken over 10 ms
  static constexpr size_t kWindowBins = 1200;      // 3 s of capture correlated
  static constexpr size_t kFirstWindowBins = 800;  // the first measurement after 2 s
  static constexpr size_t kMaxLagBins = 200;       // the echo up to 500 ms after the reference
  static constexpr size_t kMaxLeadBins = 100;      // or up to 250 ms before it
  static constexpr uint64_t kEveryFrames = 50;

  EchoDelayEstimator();
  // One capture frame (10 ms at the capture rate) and the reference frame
  // (10 ms at 16 kHz) that goes with it, both -1..1. A reference held back
  // too long has its echo come before it: the lead shows as a negative delay.
  void add(std::span<const float> capture, std::span<const float> reference);
  // The reference's echo comes this long after it (before it: negative), ms,
  // once measured.
  std::optional<int> delay_ms() const { return agreed_ms_; }
  // Bumped whenever `delay_ms` is taken anew (also to the same value).
  uint64_t agreements() const { return agreements_; }
  // Forgets what was heard: the reference was shifted against the capture.
  void restart();

 private:
  void measure();

  struct Bin {
    float capture = 0.0f;  // mean square
    float reference = 0.0f;
  };
  std::vector<Bin> bins_;  // ring indexed by the bin's number
  uint64_t count_ = 0;     // bins since the (re)start
  uint64_t frames_ = 0;
  std::optional<int64_t> previous_lag_;
  std::optional<int> agreed_ms_;
  uint64_t agreements_ = 0;
  struct Sums {
    double sum = 0.0;
    double squares = 0.0;
  };
  // Laid out oldest first at each measurement, with their running sums
  // (element j: the features before j).
  std::vector<float> cap_feature_, ref_feature_;
  std::vector<Sums> cap_sums_, ref_sums_;
  std::vector<double> corr_;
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
  void reference_stalled() { module_->reference_stalled(); }
  // `samples` of the capture (at the stream's rate) were lost before the next
  // block: the canceller drops the reference that went with them, whole
  // frames at a time, the rest carried over to the next loss.
  void captures_lost(uint64_t samples) { lost_samples_ += samples; }
  bool stall_mode() const { return module_->stall_mode(); }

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
  uint64_t lost_samples_ = 0;  // of the capture, not yet taken off the reference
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
