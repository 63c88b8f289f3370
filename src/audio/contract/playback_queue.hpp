#pragma once
// The playback queues as their producers see them: the lanes, the rooms' tracks,
// the face client and the engine append 16 kHz mono samples to a queue, clear it,
// count what it holds, record it, and set the gains it is played with. The
// player that drains the queues into the devices is the audio side's
// (audio/stream/playback.hpp).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace velmora::audio {

// A recording of what is appended to a queue, bounded at 640000 samples.
struct SharedRecorder {
  std::mutex mu;
  std::vector<int16_t> samples;
};

constexpr size_t kRecorderLimit = 640000;

// What a playback queue holds at most: 60 s at 16 kHz. A real-time player
// never catches up with more; beyond it the oldest samples are dropped and
// counted, so a peer that sends audio faster than it plays cannot grow the
// process without bound.
constexpr size_t kQueueLimit = 960000;
// A drained queue whose storage grew beyond 10 s gives it back at the next append.
constexpr size_t kQueueKeepCapacity = 160000;

// The samples of a playback queue: a ring that producers append to and the
// device callback reads from without ever waiting on a producer.
//
// Positions count samples since the queue was made: [head, tail) is queued.
// Producers (serialised by the queue's `mu`) write past the tail and publish it;
// they grow the storage by copying into a new buffer and publishing that, and
// keep the old one until no reader is inside. A reader copies from the head and
// claims what it copied by moving the head on with a compare-and-swap; when a
// producer moved the head meanwhile (dropped the oldest, cleared), the copy may
// be stale and the reader starts again. Readers never lock, allocate or free.
class SharedSampleRing {
 public:
  SharedSampleRing();
  ~SharedSampleRing();
  SharedSampleRing(const SharedSampleRing&) = delete;
  SharedSampleRing& operator=(const SharedSampleRing&) = delete;

  // Any thread.
  size_t size() const;
  bool empty() const { return size() == 0; }
  // Reader side (the player; any thread): moves up to n samples from the front
  // into out; returns how many.
  size_t pop_front(int16_t* out, size_t n);
  // Moves everything queued now to the end of out.
  void take_all(std::vector<int16_t>& out);
  // Drops everything queued now.
  void clear();
  // Drops the oldest so that at most n remain; returns how many it dropped.
  size_t keep_newest(size_t n);

  // Producer side: the caller holds the queue's `mu`.
  void push_back(std::span<const int16_t> s);
  // Makes room for n queued samples (never more than kQueueLimit).
  void reserve(size_t n);
  size_t capacity() const;
  // Gives the storage back (only when empty).
  void release();

 private:
  struct Buffer {
    explicit Buffer(size_t n) : data(n ? std::make_unique<int16_t[]>(n) : nullptr), cap(n) {}
    std::unique_ptr<int16_t[]> data;
    size_t cap;
  };
  void replace(std::unique_ptr<Buffer> next);
  void free_retired();

  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<Buffer*> buf_;
  std::atomic<uint32_t> readers_{0};
  // Producer side only.
  std::unique_ptr<Buffer> owned_;
  std::vector<std::unique_ptr<Buffer>> retired_;
};

struct PlaybackQueue {
  // The producers' lock: appends, growth, the bound and the recorder's
  // attachment. The player never takes it.
  std::mutex mu;
  SharedSampleRing samples;

  // The hole rule's state: the player's own (one pull at a time, `pulling`).
  double hold_s = 0.0;
  double dry_s = 0.0;
  bool drained = false;
  std::atomic<bool> pulling{false};
  // Raised by a clear from another thread; the next pull leaves the hole rule's state.
  std::atomic<bool> reset_hole{false};

  std::mutex recorder_mu;  // guards recorder
  std::shared_ptr<SharedRecorder> recorder;

  std::atomic<uint64_t> underruns{0};
  std::atomic<uint64_t> rebuffers{0};
  std::atomic<uint64_t> appended{0};
  // Samples dropped, oldest first, to keep the queue within kQueueLimit.
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> played{0};  // samples the player took out to play
  std::atomic<bool> blocked{false};
};

using QueuePtr = std::shared_ptr<PlaybackQueue>;

QueuePtr new_playback_queue();
// Empties the samples and leaves the hole rule's idle state; counters, the
// blocked flag and the recorder are kept. Never waits: the player calls it too.
void clear_playback_queue(PlaybackQueue& q);
uint64_t queued_samples(PlaybackQueue& q);
// Appends 16 kHz mono samples; dropped whole while the queue is blocked. Past
// kQueueLimit the oldest queued samples make room (counted in `dropped`).
void append_samples(PlaybackQueue& q, std::span<const int16_t> samples);
// Received little-endian 16-bit bytes; an odd last byte is dropped.
void push_face_audio(PlaybackQueue& q, std::span<const uint8_t> bytes);
// Attaches (or with nullptr detaches) a recorder.
void attach_recorder(PlaybackQueue& q, std::shared_ptr<SharedRecorder> recorder);

struct OutputGains {
  std::atomic<float> left{1.0f};
  std::atomic<float> right{1.0f};
  std::atomic<bool> enabled{true};
};

using GainsPtr = std::shared_ptr<OutputGains>;

// Gains clamped to [0, 4] (NaN → 0).
float clamp_gain(float g);
GainsPtr new_output_gains(bool enabled, float left, float right);

}  // namespace velmora::audio
