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

// ---- delay estimate -----------------------------------------------------------

// Bins quieter than this (about -60 dBFS) count as silence: below it the
// microphone's own noise would make up the features.
constexpr float kEnergyFloor = 1e-6f;
// A reference bin louder than this (about -50 dBFS) is playing.
constexpr float kPlayingEnergy = 1e-5f;
// The reference must play in this share of the bins a measurement looks at.
constexpr double kMinPlayingShare = 0.2;
// The best lag counts when its correlation reaches this (over 3 s; more over
// a shorter window, where chance correlations are higher) and is half as high
// again as that of every lag more than 20 ms away from it. Two unrelated
// voices reach 0.27 at some lag now and then (measured on spoken sentences);
// an echo 20 dB down under the user's own voice mostly still reaches 0.3. A
// reference that repeats itself within the lags (a steady beat) has no single
// best lag and gives no measurement.
constexpr double kMinCorrelation = 0.3;
constexpr double kMinRatio = 1.5;
constexpr int64_t kApartBins = 8;
constexpr int64_t kAgreeBins = 4;

float level_db_of(double mean_square) {
  return static_cast<float>(10.0 * std::log10(std::max(mean_square, double{kEnergyFloor})));
}

float mean_square(std::span<const float> s, size_t from, size_t to) {
  if (to <= from) return 0.0f;
  double sq = 0.0;
  for (size_t i = from; i < to; ++i) sq += static_cast<double>(s[i]) * s[i];
  return static_cast<float>(sq / static_cast<double>(to - from));
}

}  // namespace

EchoDelayEstimator::EchoDelayEstimator()
    : bins_(kWindowBins + kMaxLagBins + 2 * kLevelBins),
      cap_feature_(bins_.size()),
      ref_feature_(bins_.size()),
      cap_sums_(bins_.size() + 1),
      ref_sums_(bins_.size() + 1),
      corr_(kMaxLeadBins + kMaxLagBins + 1) {}

void EchoDelayEstimator::restart() {
  count_ = 0;
  frames_ = 0;
  previous_lag_.reset();
}

void EchoDelayEstimator::add(std::span<const float> capture, std::span<const float> reference) {
  const size_t cn = capture.size(), rn = reference.size();
  for (size_t b = 0; b < kBinsPerFrame; ++b) {
    bins_[count_ % bins_.size()] = Bin{mean_square(capture, b * cn / kBinsPerFrame, (b + 1) * cn / kBinsPerFrame),
                                       mean_square(reference, b * rn / kBinsPerFrame, (b + 1) * rn / kBinsPerFrame)};
    ++count_;
  }
  ++frames_;
  if (frames_ % kEveryFrames == 0 && count_ >= kFirstWindowBins + 2 * kLevelBins) measure();
}

namespace {

// The products of two spans, summed in four lanes: the sum of a lag's pairs is
// most of a measurement's work, and one running sum would wait on each add.
double dot(const float* a, const float* b, size_t n) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += static_cast<double>(a[i]) * b[i];
    s1 += static_cast<double>(a[i + 1]) * b[i + 1];
    s2 += static_cast<double>(a[i + 2]) * b[i + 2];
    s3 += static_cast<double>(a[i + 3]) * b[i + 3];
  }
  for (; i < n; ++i) s0 += static_cast<double>(a[i]) * b[i];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

void EchoDelayEstimator::measure() {
  const size_t n = bins_.size();
  // The bins still held, oldest first; the first 2 × kLevelBins only give
  // the features of the ones after them their history.
  const uint64_t from = count_ - std::min<uint64_t>(count_, n) + 2 * kLevelBins;
  auto level = [&](uint64_t i, bool capture) {
    double sum = 0.0;
    for (size_t k = 0; k < kLevelBins; ++k) {
      const Bin& b = bins_[(i - k) % n];
      sum += capture ? b.capture : b.reference;
    }
    return level_db_of(sum / kLevelBins);
  };
  // The features laid out oldest first from `from` (index j is bin from + j),
  // with running sums of them and of their squares, so that each lag's
  // means and spreads over its span are two look-ups.
  const size_t len = static_cast<size_t>(count_ - from);
  uint64_t playing = 0;
  for (size_t j = 0; j < len; ++j) {
    const uint64_t i = from + j;
    const float c = level(i, true) - level(i - kLevelBins, true);
    const float r = level(i, false) - level(i - kLevelBins, false);
    cap_feature_[j] = c;
    ref_feature_[j] = r;
    cap_sums_[j + 1] = {cap_sums_[j].sum + c, cap_sums_[j].squares + static_cast<double>(c) * c};
    ref_sums_[j + 1] = {ref_sums_[j].sum + r, ref_sums_[j].squares + static_cast<double>(r) * r};
    if (bins_[i % n].reference >= kPlayingEnergy) ++playing;
  }
  const std::optional<int64_t> previous = previous_lag_;
  previous_lag_.reset();
  if (static_cast<double>(playing) < kMinPlayingShare * static_cast<double>(len)) return;

  // Until 3 s have come, what there is, held to a higher standard.
  const uint64_t window = std::min<uint64_t>(len, kWindowBins);
  const double min_correlation =
      kMinCorrelation * std::sqrt(static_cast<double>(kWindowBins) / static_cast<double>(window));
  const uint64_t first = count_ - window;
  const int64_t lo = -static_cast<int64_t>(kMaxLeadBins), hi = static_cast<int64_t>(kMaxLagBins);
  double best = -2.0;
  std::optional<int64_t> best_lag;
  for (int64_t lag = lo; lag <= hi; ++lag) {
    double& corr = corr_[static_cast<size_t>(lag - lo)];
    corr = -2.0;
    // Capture bin k pairs with reference bin k - lag; both must be held.
    const uint64_t start = lag >= 0 ? std::max(first, from + static_cast<uint64_t>(lag)) : first;
    const uint64_t end = lag >= 0 ? count_ : count_ - static_cast<uint64_t>(-lag);
    if (end <= start || end - start < window / 2) continue;
    const size_t a = static_cast<size_t>(start - from), b = static_cast<size_t>(end - from);
    const size_t ra = static_cast<size_t>(static_cast<int64_t>(a) - lag), rb = ra + (b - a);
    const double m = static_cast<double>(b - a);
    const double sc = cap_sums_[b].sum - cap_sums_[a].sum, scc = cap_sums_[b].squares - cap_sums_[a].squares;
    const double sr = ref_sums_[rb].sum - ref_sums_[ra].sum, srr = ref_sums_[rb].squares - ref_sums_[ra].squares;
    const double vc = scc - sc * sc / m, vr = srr - sr * sr / m;
    // A span without any change has no spread: what the running sums leave
    // of it is their rounding.
    if (vc <= 1e-9 * scc || vr <= 1e-9 * srr || vc <= 0 || vr <= 0) continue;
    const double scr = dot(cap_feature_.data() + a, ref_feature_.data() + ra, b - a);
    corr = (scr - sc * sr / m) / std::sqrt(vc * vr);
    if (corr > best) {
      best = corr;
      best_lag = lag;
    }
  }
  if (!best_lag) return;
  double rival = -2.0;
  for (int64_t lag = lo; lag <= hi; ++lag)
    if (std::abs(lag - *best_lag) > kApartBins) rival = std::max(rival, corr_[static_cast<size_t>(lag - lo)]);
  if (best < min_correlation || best < kMinRatio * rival) return;
  if (previous && std::abs(*previous - *best_lag) <= kAgreeBins) {
    agreed_ms_ = static_cast<int>(std::lround(static_cast<double>(*best_lag) * 2.5));  // 2.5 ms a bin
    ++agreements_;
  }
  previous_lag_ = best_lag;
}

namespace {

// ---- the module ------------------------------------------------------------------

// The module in its delay-agnostic mode with the normal filter (48 ms) and
// the lowest suppression. The longer filter and a higher suppression cut the
// user's words while the other side talks, even with headphones, where there
// is no echo at all (measured on spoken sentences: a quarter to half of the
// user's speech more than 3 dB down, against 2 % with these settings). The
// normal filter has to be put where the echo is, though: the module in this
// mode takes the reference as it is handed over and finds a delay of its own
// only after 15 s. So the reference goes through a queue of our own, one
// frame handed over for each capture frame, held back so that the echo falls
// 25 ms into the filter; how long is measured (EchoDelayEstimator) and kept.
//
// When the headphones stall (their stream ran dry), the reference stops for
// a moment and then comes back, mostly as a burst that fills their buffer
// again; they play silence meanwhile, and the echo of what comes after keeps
// the delay it had. So a short stall keeps the normal filter, the queue with
// its hold, and the delay measurement: the queue, run dry, hands on silence
// until it holds the hold again, as at the start, and the measurement goes
// on (started anew at every stall, a stall every few seconds would keep it
// from ever finishing); should the delay have changed, its next figure moves
// the hold. Only when the reference stops flowing (fewer than half its frames
// over a look of 200 ms after the stall) does the module go to its longer
// filter and a higher suppression with the reference handed straight over,
// whose own delay search copes with a reference that comes back at any
// delay; as soon as the reference flows again (reference frames keeping up
// with the capture's over 200 ms) it goes back to the queue, which starts
// empty with the hold it had. That mode cuts the user's voice while the other
// side talks (nearly half of the double-talk frames more than 3 dB down), and
// each switch into it and back costs the filters their convergence: entered
// at every stall, a loaded machine whose headphones stall every few seconds
// had 2-7 dB of echo removed (bench/audio/FIGURES.md).
class WebrtcEchoCanceller final : public EchoCanceller {
 public:
  explicit WebrtcEchoCanceller(uint32_t rate) : rate_(rate) {
    webrtc::Config cfg;
    cfg.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    apm_.reset(webrtc::AudioProcessing::Create(cfg));
    if (!apm_) return;
    apm_->echo_cancellation()->Enable(true);
    apm_->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kLowSuppression);
    apm_->echo_cancellation()->enable_metrics(true);
    apm_->echo_cancellation()->enable_delay_logging(true);
    apm_->high_pass_filter()->Enable(true);
    apm_->noise_suppression()->Enable(false);
    apm_->gain_control()->Enable(false);
    apm_->voice_detection()->Enable(false);
    apm_->level_estimator()->Enable(false);
    pc_.input_stream() = webrtc::StreamConfig(static_cast<int>(rate), 1);
    pc_.output_stream() = webrtc::StreamConfig(static_cast<int>(rate), 1);
    pc_.reverse_input_stream() = webrtc::StreamConfig(kRenderRate, 1);
    pc_.reverse_output_stream() = webrtc::StreamConfig(kRenderRate, 1);
    // The module refuses reference frames until it knows the capture format.
    ok_ = apm_->Initialize(pc_) == webrtc::AudioProcessing::kNoError;
    render_out_.assign(kFrame, 0.0f);
    silence_.assign(kFrame, 0.0f);
    queue_.assign(kQueueFrames * kFrame, 0.0f);
  }
  bool ok() const { return apm_ && ok_; }

  // The frame waits in the queue; the module gets it with a capture frame.
  // In the stall mode it goes to the module at once, as the longer filter's
  // own delay search expects.
  bool process_render(std::span<const float> frame) override {
    if (frame.size() != kFrame) return false;
    if (stalling_ || watching_) ++look_renders_;
    if (stalling_) {
      const float* src = frame.data();
      float* dst = render_out_.data();
      return apm_->ProcessReverseStream(&src, pc_.reverse_input_stream(), pc_.reverse_output_stream(), &dst) ==
             webrtc::AudioProcessing::kNoError;
    }
    if (depth_ == kQueueFrames) pop(1);  // a second and more ahead: the oldest goes
    std::copy(frame.begin(), frame.end(),
              queue_.begin() + static_cast<ptrdiff_t>(((head_ + depth_) % kQueueFrames) * kFrame));
    ++depth_;
    started_ = true;
    return true;
  }

  bool process_capture(std::span<const float> in, std::span<float> out, int delay_ms) override {
    if (in.size() != pc_.input_stream().num_frames() || out.size() != in.size()) return false;
    if (started_ && !stalling_) {
      const std::span<const float> ref = next_reference();
      const float* src = ref.data();
      float* dst = render_out_.data();
      // A refused frame is skipped, as the stage skips one the module refuses.
      (void)apm_->ProcessReverseStream(&src, pc_.reverse_input_stream(), pc_.reverse_output_stream(), &dst);
      estimator_.add(in, ref);
      if (estimator_.agreements() != agreements_seen_) {
        agreements_seen_ = estimator_.agreements();
        realign(*estimator_.delay_ms());
      }
    }
    if (stalling_) watch_flow();
    else if (watching_) watch_stall();
    // The module in its delay-agnostic mode finds the delay itself; it is told
    // the stream delay all the same, as it asks to be.
    apm_->set_stream_delay_ms(delay_ms);
    const float* src = in.data();
    float* dst = out.data();
    const int rc = apm_->ProcessStream(&src, pc_.input_stream(), pc_.output_stream(), &dst);
    return rc == webrtc::AudioProcessing::kNoError || rc == webrtc::AudioProcessing::kBadStreamParameterWarning;
  }

  void reference_restarted() override { restart_queue(); }

  // The lost captures would each have taken the reference the queue had
  // next for them: silence still owed, then queued frames (the stage queues
  // the reference of the block that follows the loss first, so the frames
  // that went with the lost capture are in by now); before the queue was
  // primed they had silence while it filled to the hold. What is no longer
  // queued was lost with them (the headphones' tap or this queue overflowed)
  // and is not taken from the reference still to come. In the stall mode
  // nothing is queued.
  void captures_lost(size_t frames) override {
    if (!started_ || stalling_) return;
    const size_t silent = std::min(frames, owed_);
    owed_ -= silent;
    frames -= silent;
    const size_t keep = primed_ ? 0 : std::min(depth_, hold_);
    pop(std::min(frames, depth_ - keep));
    if (depth_ >= hold_) primed_ = true;
  }

  // A look of 200 ms tells whether the reference stopped. At 16 kHz and
  // below the longer filter gives frames of NaN, so there the queue alone
  // goes on.
  void reference_stalled() override {
    if (stalling_) {
      since_stall_ = 0;
      look_captures_ = 0;
      look_renders_ = 0;
      return;
    }
    if (rate_ <= 16000 || watching_) return;  // a look under way goes on to its end
    watching_ = true;
    look_captures_ = 0;
    look_renders_ = 0;
  }

  bool stall_mode() const override { return stalling_; }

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
  static constexpr int kRenderRate = 16000;
  static constexpr size_t kFrame = 160;
  static constexpr size_t kQueueFrames = 100;
  static constexpr size_t kMaxHoldFrames = 48;
  // The echo of what the headphones are given comes back 85 to 105 ms later
  // on the sound server here (their 80 ms buffer, the microphone's 20 ms
  // fragments): held back 60 ms, it falls into the filter from the start.
  static constexpr size_t kInitialHoldFrames = 6;
  // Where in the filter the echo is put, and how far from there it may drift
  // before the hold changes (measured: from 10 to 40 ms in, the echo is
  // removed as well as anywhere).
  static constexpr int kAimMs = 25;
  static constexpr int kToleranceMs = 15;
  // Without a reference that flows again, the stall mode ends after a minute.
  static constexpr uint64_t kStallFrames = 6000;
  // The reference flows when, over 20 capture frames (200 ms), at least 18
  // reference frames came.
  static constexpr uint32_t kFlowLook = 20;
  static constexpr uint32_t kFlowing = 18;
  // It stopped when, over the look after a stall, fewer than half came.
  static constexpr uint32_t kStopped = 10;

  void watch_flow() {
    ++since_stall_;
    if (++look_captures_ < kFlowLook) return;
    const bool flows = look_renders_ >= kFlowing;
    look_captures_ = 0;
    look_renders_ = 0;
    if (flows || since_stall_ >= kStallFrames) set_stalling(false);
  }

  // The look after a stall: a reference that stopped puts the module in its
  // stall mode; one that came back keeps the normal mode as it was.
  void watch_stall() {
    if (++look_captures_ < kFlowLook) return;
    const bool stopped = look_renders_ < kStopped;
    look_captures_ = 0;
    look_renders_ = 0;
    watching_ = false;
    if (!stopped) return;
    set_stalling(true);
    since_stall_ = 0;
  }

  void pop(size_t frames) {
    frames = std::min(frames, depth_);
    head_ = (head_ + frames) % kQueueFrames;
    depth_ -= frames;
  }

  // The queue hands on a frame for each capture frame once it holds the hold;
  // run dry (the headphones paused or stalled, and played nothing), it hands
  // on silence until the hold has come again.
  std::span<const float> next_reference() {
    if (owed_ > 0) {
      --owed_;
      return silence_;
    }
    if (!primed_) {
      if (depth_ < hold_) return silence_;
      primed_ = true;
    }
    if (depth_ == 0) {
      primed_ = false;
      return silence_;
    }
    const std::span<const float> f(queue_.data() + head_ * kFrame, kFrame);
    pop(1);
    return f;
  }

  void realign(int echo_ms) {
    if (std::abs(echo_ms - kAimMs) <= kToleranceMs) return;
    const int off = echo_ms - kAimMs;
    const int frames = (off + (off > 0 ? 5 : -5)) / 10;
    if (frames > 0) {
      const size_t more = std::min(static_cast<size_t>(frames), kMaxHoldFrames - hold_);
      hold_ += more;
      owed_ += more;
    } else {
      const size_t less = std::min(static_cast<size_t>(-frames), hold_);
      hold_ -= less;
      const size_t unowed = std::min(less, owed_);
      owed_ -= unowed;
      pop(less - unowed);
    }
    estimator_.restart();
  }

  void restart_queue() {
    pop(depth_);
    owed_ = 0;
    primed_ = false;
    started_ = false;
    estimator_.restart();
  }

  // Into the longer filter with the reference handed straight on, or back to
  // the queue, which starts empty and measures the delay anew.
  void set_stalling(bool on) {
    stalling_ = on;
    watching_ = false;
    restart_queue();
    webrtc::Config cfg;
    cfg.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    cfg.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(on));
    apm_->SetExtraOptions(cfg);
    apm_->echo_cancellation()->set_suppression_level(on ? webrtc::EchoCancellation::kModerateSuppression
                                                        : webrtc::EchoCancellation::kLowSuppression);
  }

  uint32_t rate_;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::ProcessingConfig pc_;
  bool ok_ = false;
  std::vector<float> render_out_, silence_;
  // Reference frames not yet handed on, oldest at head_.
  std::vector<float> queue_;
  size_t head_ = 0, depth_ = 0;
  size_t hold_ = kInitialHoldFrames;
  size_t owed_ = 0;  // silent frames to hand on before the queue's next
  bool started_ = false, primed_ = false;
  EchoDelayEstimator estimator_;
  uint64_t agreements_seen_ = 0;
  bool stalling_ = false;
  bool watching_ = false;  // looking whether the reference stopped after a stall
  uint64_t since_stall_ = 0;
  uint32_t look_captures_ = 0, look_renders_ = 0;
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
  lost_samples_ = 0;
  stats_->active.store(true, std::memory_order_relaxed);
  module_->reference_restarted();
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
  // After this block's reference is queued: the reference of the lost capture
  // came before it.
  if (frame_ > 0 && lost_samples_ >= frame_) {
    module_->captures_lost(static_cast<size_t>(lost_samples_ / frame_));
    lost_samples_ %= frame_;
  }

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
