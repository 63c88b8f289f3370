/*
 * Mixes 16 kHz mono playback queues into stereo frames at the device rate. A request for frames
 * makes 20 ms blocks until enough are ready: each enabled source gives one block through
 * pull_block, gains are applied and summed, the mono mix goes to the echo tap, and the stereo mix
 * is resampled into a frame ring. SampleRing is the circular store beneath the tap, which guards
 * it with a mutex. Playback queues instead use an atomic flag that lets one player pull at a time.
 */
#include "audio/stream/playback.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::audio {

// ---- SampleRing -------------------------------------------------------------

void SampleRing::reserve(size_t n) {
  // Only ever grows. The samples are copied oldest first to the start of the new storage, hence
  // the head goes back to 0.
  if (n <= buf_.size()) return;
  std::vector<int16_t> nb(n);
  const size_t cap = buf_.size();
  for (size_t i = 0; i < size_; ++i) nb[i] = buf_[(head_ + i) % cap];
  buf_.swap(nb);
  head_ = 0;
}

void SampleRing::push_back(std::span<const int16_t> s) {
  if (s.empty()) return;
  // At least doubles, with 1024 samples to spare: pushing 320 into an empty ring of no capacity
  // allocates 1344.
  if (size_ + s.size() > buf_.size()) reserve(std::max(buf_.size() * 2, size_ + s.size() + 1024));
  const size_t cap = buf_.size();
  size_t tail = (head_ + size_) % cap;
  // The copy may wrap: with capacity 1344 and tail 1200, 144 of 320 samples go to the end and 176
  // to the start.
  size_t first = std::min(s.size(), cap - tail);
  std::memcpy(buf_.data() + tail, s.data(), first * sizeof(int16_t));
  if (first < s.size()) std::memcpy(buf_.data(), s.data() + first, (s.size() - first) * sizeof(int16_t));
  size_ += s.size();
}

size_t SampleRing::pop_front(int16_t* out, size_t n) {
  const size_t k = std::min(n, size_);
  // Also keeps a ring without storage away from the modulo by zero below.
  if (k == 0) return 0;
  const size_t cap = buf_.size();
  size_t first = std::min(k, cap - head_);
  std::memcpy(out, buf_.data() + head_, first * sizeof(int16_t));
  if (first < k) std::memcpy(out + first, buf_.data(), (k - first) * sizeof(int16_t));
  head_ = (head_ + k) % cap;
  size_ -= k;
  if (size_ == 0) head_ = 0;
  return k;
}

void SampleRing::release() {
  if (size_ != 0) return;
  // Swapping with an empty vector frees the memory, which clear() would keep as capacity.
  std::vector<int16_t>().swap(buf_);
  head_ = 0;
}

void SampleRing::take_all(std::vector<int16_t>& out) {
  const size_t old = out.size();
  out.resize(old + size_);
  pop_front(out.data() + old, size_);
}

void SampleRing::keep_newest(size_t n) {
  if (size_ <= n) return;
  const size_t drop = size_ - n;
  // Drops the oldest samples by moving the head; nothing is copied.
  head_ = (head_ + drop) % buf_.size();
  size_ = n;
}

// ---- EchoTap ----------------------------------------------------------------

EchoTap::EchoTap() { ring_.reserve(kCapacity + 2 * kBlockSamples); }

void EchoTap::push(std::span<const int16_t> mono) {
  {
    std::lock_guard lock(mu_);
    ring_.push_back(mono);
    ring_.keep_newest(kCapacity);
  }
  // Counts every sample pushed, including those already trimmed from the ring, and moves only
  // after the samples are in it.
  total_.fetch_add(mono.size());
}

void EchoTap::take_all(std::vector<int16_t>& out) {
  std::lock_guard lock(mu_);
  ring_.take_all(out);
}

void EchoTap::clear() {
  std::lock_guard lock(mu_);
  ring_.clear();
}

size_t EchoTap::size() {
  std::lock_guard lock(mu_);
  return ring_.size();
}

// ---- Block pull with the hole rule -----------------------------------------

void pull_block(PlaybackQueue& q, int16_t* block) {
  // A second player of the same queue (an output being reopened) plays silence
  // rather than wait for the first.
  if (q.pulling.exchange(true, std::memory_order_acquire)) {
    std::memset(block, 0, kBlockSamples * sizeof(int16_t));
    return;
  }
  // The request to forget a hole is consumed here, under the `pulling` flag, so `drained` is not
  // changed by two pullers at once.
  if (q.reset_hole.exchange(false, std::memory_order_acq_rel)) q.drained = false;
  const size_t queued = q.samples.size();
  size_t taken = 0;
  bool take = true;
  if (q.drained) {
    if (queued == 0) {
      q.dry_s += 0.02;
      // After about 0.4 s with nothing queued the source counts as idle, and its next audio plays
      // at once instead of being held.
      if (q.dry_s >= 0.4) {
        q.drained = false;  // back to idle; nothing to take
      } else {
        take = false;
      }
    } else {
      // A zero hold marks the first pull that finds audio after the hole, so each hole counts as
      // one rebuffer.
      if (q.hold_s == 0.0) q.rebuffers.fetch_add(1);
      // Playback resumes once 1920 samples (120 ms) are queued or about 0.3 s of holding has
      // passed, so a short utterance still gets out.
      if (queued < 1920 && q.hold_s < 0.3) {
        q.hold_s += 0.02;
        take = false;
      } else {
        q.drained = false;
      }
    }
  }
  if (take) {
    taken = q.samples.pop_front(block, kBlockSamples);
    q.played.fetch_add(taken, std::memory_order_relaxed);
    // Taking the last sample opens a hole even when the block was full; an underrun is counted
    // below only for a partly filled one, say 200 of 320.
    if (taken > 0 && q.samples.empty()) {
      q.drained = true;
      q.hold_s = 0.0;
      q.dry_s = 0.0;
    }
  }
  q.pulling.store(false, std::memory_order_release);
  if (taken < kBlockSamples) {
    if (taken > 0) q.underruns.fetch_add(1);
    std::memset(block + taken, 0, (kBlockSamples - taken) * sizeof(int16_t));
  }
}

// ---- Player -----------------------------------------------------------------

namespace {

// Gain × sample as a 32-bit float, truncated toward zero into 32 bits with
// saturation; NaN adds nothing.
inline int64_t scaled(float gain, int16_t s) {
  const float p = gain * static_cast<float>(s);
  if (std::isnan(p)) return 0;
  // As a float this limit is 2^31, so the comparison also catches the value whose cast would
  // overflow.
  if (p >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (p <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(p);
}

}  // namespace

Player::Player(std::vector<Source> sources, EchoTapPtr echo, uint32_t device_rate)
    : sources_(std::move(sources)),
      echo_(std::move(echo)),
      rate_(device_rate),
      left_rs_(16000, std::max<uint32_t>(device_rate, 1)),
      right_rs_(16000, std::max<uint32_t>(device_rate, 1)) {
  frames_.resize(8192);
  acc_l_.resize(kBlockSamples);
  acc_r_.resize(kBlockSamples);
  block_.resize(kBlockSamples);
  blk_l_.resize(kBlockSamples);
  blk_r_.resize(kBlockSamples);
  mono_.resize(kBlockSamples);
  // Enough for one block at the highest common device rates without growth.
  out_l_.reserve(4096);
  out_r_.reserve(4096);
}

Player new_player(std::vector<Source> sources, EchoTapPtr echo, uint32_t device_rate) {
  return Player(std::move(sources), std::move(echo), device_rate);
}

void Player::make_block() {
  std::fill(acc_l_.begin(), acc_l_.end(), 0);
  std::fill(acc_r_.begin(), acc_r_.end(), 0);
  for (auto& src : sources_) {
    const bool enabled = src.gains->enabled.load(std::memory_order_relaxed);
    const float gl = src.gains->left.load(std::memory_order_relaxed);
    const float gr = src.gains->right.load(std::memory_order_relaxed);
    if (!enabled) {
      // A disabled source is cleared on each block rather than pulled, so enabling it again does
      // not play a backlog.
      clear_playback_queue(*src.queue);
      continue;
    }
    pull_block(*src.queue, block_.data());
    for (size_t i = 0; i < kBlockSamples; ++i) {
      const int16_t s = block_[i];
      acc_l_[i] = static_cast<int32_t>(std::clamp<int64_t>(acc_l_[i] + scaled(gl, s), INT32_MIN, INT32_MAX));
      acc_r_[i] = static_cast<int32_t>(std::clamp<int64_t>(acc_r_[i] + scaled(gr, s), INT32_MIN, INT32_MAX));
    }
  }
  for (size_t i = 0; i < kBlockSamples; ++i) {
    // Narrowed to 16 bits only after all sources are summed: 30000 + 30000 - 40000 gives 20000,
    // where clamping at each step would give -7233.
    blk_l_[i] = static_cast<int16_t>(std::clamp<int32_t>(acc_l_[i], -32768, 32767));
    blk_r_[i] = static_cast<int16_t>(std::clamp<int32_t>(acc_r_[i], -32768, 32767));
  }
  if (echo_) {
    for (size_t i = 0; i < kBlockSamples; ++i)
      mono_[i] = static_cast<int16_t>((static_cast<int32_t>(blk_l_[i]) + static_cast<int32_t>(blk_r_[i])) / 2);
    // The tap gets the mix before resampling, at 16 kHz and with the gains applied.
    echo_->push(mono_);
  }
  out_l_.clear();
  out_r_.clear();
  left_rs_.process(blk_l_, out_l_);
  right_rs_.process(blk_r_, out_r_);
  // Frames need both sides, so the shorter output sets the count.
  const size_t m = std::min(out_l_.size(), out_r_.size());
  if (f_size_ + m > frames_.size()) {
    std::vector<StereoFrame> nf(std::max(frames_.size() * 2, f_size_ + m));
    // Unwraps the ring while growing, as its old positions are not valid under the new capacity.
    for (size_t i = 0; i < f_size_; ++i) nf[i] = frames_[(f_head_ + i) % frames_.size()];
    frames_.swap(nf);
    f_head_ = 0;
  }
  const size_t cap = frames_.size();
  for (size_t i = 0; i < m; ++i) frames_[(f_head_ + f_size_ + i) % cap] = StereoFrame{out_l_[i], out_r_[i]};
  f_size_ += m;
}

// Frames beyond `n` stay in the ring for the next call: if a block yields 960 frames, a request
// for 512 leaves 448.
void Player::next_frames(size_t n, std::vector<StereoFrame>& out) {
  out.resize(n);
  if (n == 0) return;
  while (f_size_ < n) make_block();
  const size_t cap = frames_.size();
  for (size_t i = 0; i < n; ++i) out[i] = frames_[(f_head_ + i) % cap];
  f_head_ = (f_head_ + n) % cap;
  f_size_ -= n;
}

std::vector<StereoFrame> Player::next_frames(size_t n) {
  std::vector<StereoFrame> out;
  next_frames(n, out);
  return out;
}

}  // namespace velmora::audio
