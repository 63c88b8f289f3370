#pragma once
// What the system plays: the player that mixes playback queues (their
// producers' side is audio/contract/playback_queue.hpp) with their gains into
// stereo frames at a device's rate, and the echo reference of the headphones.
#include "audio/contract/playback_queue.hpp"
#include "audio/processing/convert.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace velmora::audio {

// A growable ring of 16-bit samples: appends grow it, pulls never allocate.
class SampleRing {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push_back(std::span<const int16_t> s);
  // Moves up to n samples from the front into out; returns how many.
  size_t pop_front(int16_t* out, size_t n);
  void clear() {
    head_ = 0;
    size_ = 0;
  }
  // Copies everything out (oldest first) and empties the ring.
  void take_all(std::vector<int16_t>& out);
  // Drops the oldest so that at most n remain.
  void keep_newest(size_t n);
  void reserve(size_t n);
  size_t capacity() const { return buf_.size(); }
  // Gives the storage back (only when empty).
  void release();

 private:
  std::vector<int16_t> buf_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// The newest second of what the headphones were given (16 kHz mono), read by
// the microphone's echo canceller.
class EchoTap {
 public:
  static constexpr size_t kCapacity = 16000;
  EchoTap();
  // Appends and drops the oldest beyond 16000; adds the count to total().
  void push(std::span<const int16_t> mono);
  // Takes every queued sample out (oldest first), appending to out.
  void take_all(std::vector<int16_t>& out);
  // Empties the samples; total() is kept.
  void clear();
  size_t size();
  uint64_t total() const { return total_.load(); }
  // The headphones' stream ran dry: what they play next no longer follows on
  // from what they were given before.
  void note_stall() { stalls_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t stalls() const { return stalls_.load(std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  SampleRing ring_;
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> stalls_{0};
};

using EchoTapPtr = std::shared_ptr<EchoTap>;

struct Source {
  QueuePtr queue;
  GainsPtr gains;
};

struct StereoFrame {
  int16_t left = 0;
  int16_t right = 0;
  bool operator==(const StereoFrame&) const = default;
};

constexpr size_t kBlockSamples = 320;  // 20 ms at 16 kHz

class Player {
 public:
  Player(std::vector<Source> sources, EchoTapPtr echo, uint32_t device_rate);
  // Exactly n stereo frames at the device rate; leftovers stay for the next call.
  std::vector<StereoFrame> next_frames(size_t n);
  // The same into a caller-owned buffer (resized to n), for the device callbacks.
  void next_frames(size_t n, std::vector<StereoFrame>& out);
  uint32_t device_rate() const { return rate_; }

 private:
  void make_block();

  std::vector<Source> sources_;
  EchoTapPtr echo_;
  uint32_t rate_;
  Resampler left_rs_;
  Resampler right_rs_;
  // Stereo frames waiting, as a ring of pairs.
  std::vector<StereoFrame> frames_;
  size_t f_head_ = 0;
  size_t f_size_ = 0;
  // Scratch buffers reused per block.
  std::vector<int32_t> acc_l_, acc_r_;
  std::vector<int16_t> block_, blk_l_, blk_r_, mono_, out_l_, out_r_;
};

Player new_player(std::vector<Source> sources, EchoTapPtr echo, uint32_t device_rate);
inline std::vector<StereoFrame> next_frames(Player& p, size_t n) { return p.next_frames(n); }

// One 20 ms pull with the hole rule; exposed for tests. Fills exactly 320
// samples into block (zero padded).
void pull_block(PlaybackQueue& q, int16_t* block);

}  // namespace velmora::audio
