#include "audio/contract/playback_queue.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::audio {

// ---- SharedSampleRing -------------------------------------------------------

namespace {

// Raises `a` to at least `v`; returns the value it had.
uint64_t raise_to(std::atomic<uint64_t>& a, uint64_t v) {
  uint64_t cur = a.load(std::memory_order_acquire);
  while (cur < v && !a.compare_exchange_weak(cur, v, std::memory_order_acq_rel, std::memory_order_acquire)) {}
  return cur;
}

}  // namespace

SharedSampleRing::SharedSampleRing() : owned_(std::make_unique<Buffer>(0)) { buf_.store(owned_.get()); }

SharedSampleRing::~SharedSampleRing() = default;

size_t SharedSampleRing::size() const {
  // The head first: the tail only grows, so the difference is never negative.
  const uint64_t h = head_.load(std::memory_order_acquire);
  const uint64_t t = tail_.load(std::memory_order_acquire);
  return static_cast<size_t>(t - h);
}

size_t SharedSampleRing::capacity() const { return owned_->cap; }

size_t SharedSampleRing::pop_front(int16_t* out, size_t n) {
  readers_.fetch_add(1, std::memory_order_seq_cst);
  size_t k = 0;
  uint64_t h = head_.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t t = tail_.load(std::memory_order_acquire);
    k = static_cast<size_t>(std::min<uint64_t>(n, t - h));
    if (k == 0) break;
    // Loaded after the tail: this buffer holds every sample below it.
    const Buffer* b = buf_.load(std::memory_order_seq_cst);
    const size_t cap = b->cap;
    if (t - h > cap) {
      // The head moved on since it was read (the storage was given back or
      // replaced after a drop); read it again.
      h = head_.load(std::memory_order_acquire);
      continue;
    }
    const size_t at = static_cast<size_t>(h % cap);
    const size_t first = std::min(k, cap - at);
    std::memcpy(out, b->data.get() + at, first * sizeof(int16_t));
    if (first < k) std::memcpy(out + first, b->data.get(), (k - first) * sizeof(int16_t));
    // Still at h: nothing was dropped meanwhile, so nothing overwrote the copy.
    if (head_.compare_exchange_strong(h, h + k, std::memory_order_acq_rel, std::memory_order_acquire)) break;
  }
  readers_.fetch_sub(1, std::memory_order_release);
  return k;
}

void SharedSampleRing::take_all(std::vector<int16_t>& out) {
  const size_t old = out.size();
  out.resize(old + size());
  out.resize(old + pop_front(out.data() + old, out.size() - old));
}

void SharedSampleRing::clear() { raise_to(head_, tail_.load(std::memory_order_acquire)); }

size_t SharedSampleRing::keep_newest(size_t n) {
  const uint64_t t = tail_.load(std::memory_order_acquire);
  if (t < n) return 0;
  const uint64_t before = raise_to(head_, t - n);
  return before < t - n ? static_cast<size_t>(t - n - before) : 0;
}

void SharedSampleRing::free_retired() {
  if (!retired_.empty() && readers_.load(std::memory_order_seq_cst) == 0) retired_.clear();
}

void SharedSampleRing::replace(std::unique_ptr<Buffer> next) {
  buf_.store(next.get(), std::memory_order_seq_cst);
  retired_.push_back(std::move(owned_));
  owned_ = std::move(next);
  // A reader that came in before the store may still copy from the old buffer.
  free_retired();
}

void SharedSampleRing::reserve(size_t n) {
  free_retired();
  n = std::min(n, kQueueLimit);
  if (n <= owned_->cap) return;
  auto next = std::make_unique<Buffer>(n);
  const uint64_t t = tail_.load(std::memory_order_relaxed);
  const uint64_t h = head_.load(std::memory_order_acquire);
  // What a reader takes meanwhile is copied too; it lies below the head then.
  for (uint64_t p = h; p < t; ++p) next->data[p % n] = owned_->data[p % owned_->cap];
  replace(std::move(next));
}

void SharedSampleRing::push_back(std::span<const int16_t> s) {
  free_retired();
  if (s.empty()) return;
  const uint64_t t = tail_.load(std::memory_order_relaxed);
  const uint64_t h = head_.load(std::memory_order_acquire);
  // Grow no further than the bound needs.
  if (t - h + s.size() > owned_->cap)
    reserve(std::min(std::max(owned_->cap * 2, static_cast<size_t>(t - h) + s.size() + 1024), kQueueLimit));
  Buffer& b = *owned_;
  // The caller keeps the queue within the capacity: the positions written here
  // only alias positions below the head.
  const size_t at = static_cast<size_t>(t % b.cap);
  const size_t first = std::min(s.size(), b.cap - at);
  std::memcpy(b.data.get() + at, s.data(), first * sizeof(int16_t));
  if (first < s.size()) std::memcpy(b.data.get(), s.data() + first, (s.size() - first) * sizeof(int16_t));
  tail_.store(t + s.size(), std::memory_order_release);
}

void SharedSampleRing::release() {
  if (size() != 0 || owned_->cap == 0) return;
  replace(std::make_unique<Buffer>(0));
}

// ---- PlaybackQueue ----------------------------------------------------------

QueuePtr new_playback_queue() { return std::make_shared<PlaybackQueue>(); }

void clear_playback_queue(PlaybackQueue& q) {
  q.samples.clear();
  q.reset_hole.store(true, std::memory_order_release);
}

uint64_t queued_samples(PlaybackQueue& q) { return q.samples.size(); }

void append_samples(PlaybackQueue& q, std::span<const int16_t> samples) {
  if (q.blocked.load()) return;
  {
    std::span<const int16_t> kept = samples;
    uint64_t dropped = 0;
    if (kept.size() > kQueueLimit) {
      dropped += kept.size() - kQueueLimit;
      kept = kept.last(kQueueLimit);
    }
    std::lock_guard lock(q.mu);
    if (q.samples.empty() && q.samples.capacity() > kQueueKeepCapacity) q.samples.release();
    dropped += q.samples.keep_newest(kQueueLimit - kept.size());
    q.samples.push_back(kept);
    if (dropped) q.dropped.fetch_add(dropped);
  }
  q.appended.fetch_add(samples.size());
  std::lock_guard rlock(q.recorder_mu);
  if (q.recorder) {
    std::lock_guard lock(q.recorder->mu);
    auto& rec = q.recorder->samples;
    if (rec.size() < kRecorderLimit) {
      const size_t n = std::min(samples.size(), kRecorderLimit - rec.size());
      rec.insert(rec.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
}

void push_face_audio(PlaybackQueue& q, std::span<const uint8_t> bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) | (static_cast<uint16_t>(bytes[2 * i + 1]) << 8));
  append_samples(q, s);
}

void attach_recorder(PlaybackQueue& q, std::shared_ptr<SharedRecorder> recorder) {
  std::lock_guard lock(q.recorder_mu);
  q.recorder = std::move(recorder);
}

// ---- Gains ------------------------------------------------------------------

float clamp_gain(float g) {
  if (std::isnan(g)) return 0.0f;
  return std::clamp(g, 0.0f, 4.0f);
}

GainsPtr new_output_gains(bool enabled, float left, float right) {
  auto g = std::make_shared<OutputGains>();
  g->enabled.store(enabled);
  g->left.store(clamp_gain(left));
  g->right.store(clamp_gain(right));
  return g;
}

}  // namespace velmora::audio
