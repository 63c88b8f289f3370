#include "audio/processing/aec.hpp"

#include "audio/processing/convert.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__SSE3__) || defined(__x86_64__)
#include <pmmintrin.h>
#endif

namespace velmora::audio {
namespace {

// The module reports "no figure yet" with this level.
constexpr int kNoFigure = -100;

int16_t to_i16(float v) { return f32_to_i16_rounded(v * 32768.0f); }

// Near-silent input would otherwise fill the canceller's filters with denormals
// and slow it down by orders of magnitude; the mode is per thread, so it is set
// for the echo step only and restored after.
class FlushDenormals {
 public:
  FlushDenormals() {
#if defined(__SSE__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | 0x8040);  // FTZ | DAZ
#endif
  }
  ~FlushDenormals() {
#if defined(__SSE__)
    _mm_setcsr(saved_);
#endif
  }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

 private:
  unsigned saved_ = 0;
};

class WebrtcEchoCanceller final : public EchoCanceller {
 public:
  explicit WebrtcEchoCanceller(uint32_t rate) {
    webrtc::Config cfg;
    // The playback path (the sound server, the device buffers) adds a delay
    // well beyond the 40 ms we tell and not known exactly: let the canceller
    // find it, and give it its longer filter (measured here on the sound
    // server's loop: about 5 dB of echo removed without it, 24 dB with it).
    // At 16 kHz and below that filter produces frames of NaN, so it stays off there.
    cfg.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    if (rate > 16000) cfg.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    apm_.reset(webrtc::AudioProcessing::Create(cfg));
    if (!apm_) return;
    apm_->echo_cancellation()->Enable(true);
    apm_->echo_cancellation()->enable_metrics(true);
    apm_->echo_cancellation()->enable_delay_logging(true);
    apm_->high_pass_filter()->Enable(true);
    apm_->noise_suppression()->Enable(false);
    apm_->gain_control()->Enable(false);
    apm_->voice_detection()->Enable(false);
    apm_->level_estimator()->Enable(false);
    pc_.input_stream() = webrtc::StreamConfig(static_cast<int>(rate), 1);
    pc_.output_stream() = webrtc::StreamConfig(static_cast<int>(rate), 1);
    pc_.reverse_input_stream() = webrtc::StreamConfig(16000, 1);
    pc_.reverse_output_stream() = webrtc::StreamConfig(16000, 1);
    // The module refuses reference frames until it knows the capture format.
    ok_ = apm_->Initialize(pc_) == webrtc::AudioProcessing::kNoError;
    render_out_.assign(160, 0.0f);
  }
  bool ok() const { return apm_ && ok_; }

  bool process_render(std::span<const float> frame) override {
    if (frame.size() != pc_.reverse_input_stream().num_frames()) return false;
    const float* src = frame.data();
    float* dst = render_out_.data();
    return apm_->ProcessReverseStream(&src, pc_.reverse_input_stream(), pc_.reverse_output_stream(), &dst) ==
           webrtc::AudioProcessing::kNoError;
  }

  bool process_capture(std::span<const float> in, std::span<float> out, int delay_ms) override {
    if (in.size() != pc_.input_stream().num_frames() || out.size() != in.size()) return false;
    apm_->set_stream_delay_ms(delay_ms);
    const float* src = in.data();
    float* dst = out.data();
    int rc = apm_->ProcessStream(&src, pc_.input_stream(), pc_.output_stream(), &dst);
    return rc == webrtc::AudioProcessing::kNoError || rc == webrtc::AudioProcessing::kBadStreamParameterWarning;
  }

  Figures figures() override {
    Figures f;
    webrtc::EchoCancellation::Metrics m{};
    if (apm_->echo_cancellation()->GetMetrics(&m) == webrtc::AudioProcessing::kNoError) {
      if (m.echo_return_loss.instant != kNoFigure) f.erl_db = static_cast<float>(m.echo_return_loss.instant);
      if (m.echo_return_loss_enhancement.instant != kNoFigure)
        f.erle_db = static_cast<float>(m.echo_return_loss_enhancement.instant);
    }
    int median = 0, std_dev = 0;
    float poor = 0.0f;
    if (apm_->echo_cancellation()->GetDelayMetrics(&median, &std_dev, &poor) == webrtc::AudioProcessing::kNoError &&
        median >= 0)
      f.delay_ms = median;
    return f;
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::ProcessingConfig pc_;
  std::vector<float> render_out_;
  bool ok_ = false;
};

// Stands in when the module cannot be made: every frame is refused, so the
// capture passes unprocessed.
class RefusingCanceller final : public EchoCanceller {
 public:
  bool process_render(std::span<const float>) override { return false; }
  bool process_capture(std::span<const float>, std::span<float>, int) override { return false; }
  Figures figures() override { return {}; }
};

}  // namespace

std::unique_ptr<EchoCanceller> make_webrtc_echo_canceller(uint32_t capture_rate) {
  if (capture_rate < 100) return nullptr;
  auto c = std::make_unique<WebrtcEchoCanceller>(capture_rate);
  if (!c->ok()) return nullptr;
  return c;
}

EchoStage::EchoStage(uint32_t rate, std::shared_ptr<EchoStats> stats, std::unique_ptr<EchoCanceller> canceller)
    : module_(std::move(canceller)), stats_(std::move(stats)), rate_(rate), frame_(rate / 100) {
  if (!module_) module_ = make_webrtc_echo_canceller(rate);
  if (!module_) module_ = std::make_unique<RefusingCanceller>();
  if (!stats_) stats_ = std::make_shared<EchoStats>();
  capture_acc_.reserve(frame_ * 4);
  out_frame_.assign(frame_, 0.0f);
  render_acc_.reserve(1280);
  stats_->delay_ms.store(-1, std::memory_order_relaxed);
}

void EchoStage::activate() {
  active_ = true;
  stats_->active.store(true, std::memory_order_relaxed);
}

float EchoStage::next_dither() {
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  double u = static_cast<double>(rng_) * (1.0 / 4294967296.0);
  return static_cast<float>((u - 0.5) * 2.0 * 0.00001);
}

void EchoStage::account_frame(double in_ms, double out_ms) {
  frame_counter_ += 1;
  bool echo_now = false;
  if (last_reference_frame_) {
    uint64_t since = frame_counter_ >= *last_reference_frame_ ? frame_counter_ - *last_reference_frame_ : 0;
    if (since <= kEchoWindowFrames) {
      echo_frames_ += 1;
      in_sum_ += in_ms;
      out_sum_ += out_ms;
      window_count_ += 1;
      echo_now = true;
    }
  }
  echo_now_ = echo_now;
  if (frame_counter_ % 100 != 0) return;

  stats_->echo_now.store(echo_now, std::memory_order_relaxed);
  auto fig = module_->figures();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  stats_->erl_db.store(fig.erl_db.value_or(nan), std::memory_order_relaxed);
  stats_->erle_db.store(fig.erle_db.value_or(nan), std::memory_order_relaxed);
  stats_->delay_ms.store(fig.delay_ms.value_or(-1), std::memory_order_relaxed);
  if (window_count_ >= 50) {
    double removed = 10.0 * std::log10(in_sum_ / std::max(out_sum_, 1e-12));
    float removed_f = static_cast<float>(removed);
    stats_->removed_db.store(removed_f, std::memory_order_relaxed);
    if (removed_f > 6.0f && std::sqrt(in_sum_ / window_count_) * 32768.0 > 65.0) removed_frames_ += window_count_;
  }
  window_count_ = 0;
  in_sum_ = 0.0;
  out_sum_ = 0.0;
  if (echo_frames_ > 6000) {
    echo_frames_ /= 2;
    removed_frames_ /= 2;
  }
  stats_->echo_s.store(static_cast<float>(echo_frames_) / 100.0f, std::memory_order_relaxed);
  stats_->removed_s.store(static_cast<float>(std::min(removed_frames_, echo_frames_)) / 100.0f,
                          std::memory_order_relaxed);
}

void EchoStage::process(std::span<const int16_t> reference, std::span<const int16_t> block, std::vector<int16_t>& out) {
  if (!active_) activate();
  FlushDenormals ftz;

  bool reference_active = false;
  if (!reference.empty()) {
    double sq = 0.0;
    for (int16_t s : reference) sq += static_cast<double>(s) * s;
    float rms = static_cast<float>(std::sqrt(sq / static_cast<double>(reference.size())));
    reference_active = rms >= kActiveReferenceRms;
    for (int16_t s : reference) render_acc_.push_back(static_cast<float>(s) / 32768.0f + next_dither());
  }
  size_t rpos = 0;
  while (render_acc_.size() - rpos >= kRenderFrame) {
    (void)module_->process_render(std::span<const float>(render_acc_.data() + rpos, kRenderFrame));
    rpos += kRenderFrame;
  }
  if (rpos) render_acc_.erase(render_acc_.begin(), render_acc_.begin() + static_cast<ptrdiff_t>(rpos));
  if (reference_active) last_reference_frame_ = frame_counter_;

  for (int16_t s : block) capture_acc_.push_back(static_cast<float>(s) / 32768.0f);
  if (frame_ == 0) return;
  size_t cpos = 0;
  while (capture_acc_.size() - cpos >= frame_) {
    std::span<const float> in(capture_acc_.data() + cpos, frame_);
    delay_set_ = true;
    bool ok = module_->process_capture(in, out_frame_, kStreamDelayMs);
    if (ok) {
      for (float& v : out_frame_) {
        if (!std::isfinite(v)) ok = false;
        v = std::clamp(v, -1.0f, 1.0f);
      }
    }
    if (!ok) {
      // A refused frame, or one the canceller broke, passes as it came.
      std::copy(in.begin(), in.end(), out_frame_.begin());
    }
    double in_ms = 0.0, out_ms = 0.0;
    for (size_t i = 0; i < frame_; ++i) {
      in_ms += static_cast<double>(in[i]) * in[i];
      out_ms += static_cast<double>(out_frame_[i]) * out_frame_[i];
      out.push_back(to_i16(out_frame_[i]));
    }
    in_ms /= static_cast<double>(frame_);
    out_ms /= static_cast<double>(frame_);
    account_frame(in_ms, out_ms);
    cpos += frame_;
  }
  if (cpos) capture_acc_.erase(capture_acc_.begin(), capture_acc_.begin() + static_cast<ptrdiff_t>(cpos));
}

void EchoStage::bypass(std::span<const int16_t> block, std::vector<int16_t>& out) {
  if (active_) {
    active_ = false;
    stats_->active.store(false, std::memory_order_relaxed);
    for (float v : capture_acc_) out.push_back(to_i16(v));
    capture_acc_.clear();
  }
  out.insert(out.end(), block.begin(), block.end());
}

}  // namespace velmora::audio
