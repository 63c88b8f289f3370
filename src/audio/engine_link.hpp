#pragma once
// What the translation engine and the audio side share while translation runs:
// the per-lane switches and statistics, the audio part of the engine status,
// the lanes' chunk queues and the engine's event channel.
//
// Everything here is written by one side and read by the other from different
// threads, so plain values are atomics (relaxed: each field stands on its own)
// and the few composite values sit behind their own short locks.
#include "audio/playback.hpp"
#include "common/json.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::audio {

// A tiny lock for values that are copied in and out in a few instructions and
// are read by the status snapshot while the capture thread writes them.
class SpinLock {
 public:
  void lock() noexcept {
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) {
      }
    }
  }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

 private:
  std::atomic_flag flag_;
};

// ---------------------------------------------------------------------------
// Per-lane switches, written by the engine, the commands and the push-to-talk
// tracker, read by the capture at every chunk or block.
struct CaptureFlags {
  std::atomic<uint64_t> ptt_release_deadline_ms{0};  // ms since the epoch; 0 = none
  std::atomic<uint32_t> gate_ms{0};
  std::atomic<bool> agc{false};
  std::atomic<bool> gate{false};
  std::atomic<bool> ptt_enabled{false};
  std::atomic<bool> ptt_active{false};
  std::atomic<bool> noise_suppression{false};
  std::atomic<bool> muted{false};
  std::atomic<bool> echo_cancel{false};
  std::atomic<bool> raw{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> gate_suspended{false};
  std::atomic<bool> preview_hold{false};
};
using CaptureFlagsHandle = std::shared_ptr<CaptureFlags>;

// Echo-canceller figures of the microphone, published once a second.
struct EchoStats {
  std::atomic<float> erle_db{0.0f};    // NaN when the canceller has none
  std::atomic<float> erl_db{0.0f};     // NaN when the canceller has none
  std::atomic<int32_t> delay_ms{0};    // -1 when the canceller has none
  std::atomic<float> removed_db{0.0f};
  std::atomic<float> removed_s{0.0f};
  std::atomic<float> echo_s{0.0f};
  std::atomic<bool> active{false};
  std::atomic<bool> echo_now{false};
};

// Per-lane counters and levels written by the capture and read by the engine
// status and the audio thread.
struct CaptureStats {
  std::shared_ptr<EchoStats> echo = std::make_shared<EchoStats>();
  std::atomic<uint64_t> chunks_sent{0};
  std::atomic<uint64_t> chunks_silenced{0};
  std::atomic<uint64_t> chunks_dropped{0};
  std::atomic<uint64_t> chunks_withheld{0};
  std::atomic<uint64_t> chunks_muted{0};
  std::atomic<uint64_t> samples_in{0};
  std::atomic<uint64_t> samples_signal{0};
  std::atomic<float> peak{0.0f};
  std::atomic<float> rms{0.0f};
  std::atomic<float> held_rms{0.0f};
  std::atomic<float> window_rms_db{0.0f};
  std::atomic<float> window_peak_db{0.0f};
  std::atomic<bool> silent{false};
  std::atomic<bool> mic_poor{false};
  std::atomic<bool> window_clip{false};
  std::atomic<bool> voice_recent{false};

  // The latest microphone rating in its JSON form (null when there is too
  // little audio to judge), stored under quality_lock; the status snapshot
  // copies it out as it is.
  mutable SpinLock quality_lock;
  ojson quality;  // null at start

  void store_quality(ojson q) {
    ojson old;
    {
      std::lock_guard g(quality_lock);
      old.swap(quality);
      quality.swap(q);
    }
    // `old` is released outside the lock.
  }
  ojson read_quality() const {
    std::lock_guard g(quality_lock);
    return quality;
  }
};
using CaptureStatsHandle = std::shared_ptr<CaptureStats>;

// Whether the translation service allows per-process call capture (set by the
// session from its ticket); the call capture only reads it to explain itself.
inline std::atomic<bool> process_capture_allowed{true};

// ---------------------------------------------------------------------------
// The audio part of the engine status.
struct MicIssue {
  std::string kind;    // "unavailable" | "silent"
  std::string device;
  std::string wanted;  // always empty
  bool operator==(const MicIssue&) const = default;
};

struct MicCandidate {
  std::string name;
  float level = 0.0f;
  bool operator==(const MicCandidate&) const = default;
};

struct MicAlert {
  std::string device;
  std::vector<MicCandidate> candidates;
  std::string message;
  std::string suggested;
};

// Every field behind its own lock: the audio thread writes them, the status
// snapshot reads them.
class AudioStatus {
 public:
  template <class T>
  class Guarded {
   public:
    T get() const {
      std::lock_guard g(mu_);
      return value_;
    }
    void set(T v) {
      std::lock_guard g(mu_);
      value_ = std::move(v);
    }
    template <class F>
    auto with(F&& f) {
      std::lock_guard g(mu_);
      return f(value_);
    }

   private:
    mutable std::mutex mu_;
    T value_{};
  };

  Guarded<std::vector<std::string>> warnings;
  Guarded<std::vector<std::string>> wiring;
  Guarded<std::string> defaultInput;
  Guarded<std::string> defaultOutput;
  Guarded<std::string> micInUse;
  Guarded<std::string> phonesInUse;
  Guarded<std::string> cableInUse;
  Guarded<std::vector<std::string>> callKinds;
  Guarded<std::optional<MicIssue>> micIssue;
  Guarded<std::optional<MicAlert>> alert;

  // Adds a call-capture kind once.
  void add_call_kind(const std::string& kind);
  // The status keys as the engine snapshot writes them ("warnings", "wiring",
  // "defaultInput", "defaultOutput", "micInUse", "phonesInUse", "cableInUse",
  // "micIssue", "alert"), in that order.
  ojson to_json() const;
};
using AudioStatusHandle = std::shared_ptr<AudioStatus>;

ojson mic_issue_json(const MicIssue& issue);
ojson mic_alert_json(const MicAlert& alert);

// ---------------------------------------------------------------------------
// The lanes' audio queues: 320-sample chunks of 16 kHz mono PCM, bounded, many
// senders, one receiver. Senders never wait; the receiver may wait or be woken.
using AudioChunk = std::vector<int16_t>;
inline constexpr size_t kChunkSamples = 320;
inline constexpr size_t kLaneQueueChunks = 500;

enum class SendResult { Sent, Full, Closed };

namespace detail {
template <class T>
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  size_t capacity = std::numeric_limits<size_t>::max();
  bool senders_gone = false;
  bool receiver_gone = false;
  std::function<void()> notify;  // called after a send, outside the lock
};

// Held by every copy of a sender; its end marks the channel's end for the reader.
template <class T>
struct SenderToken {
  std::shared_ptr<Channel<T>> ch;
  explicit SenderToken(std::shared_ptr<Channel<T>> c) : ch(std::move(c)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  ~SenderToken() {
    std::function<void()> n;
    {
      std::lock_guard g(ch->mu);
      ch->senders_gone = true;
      n = ch->notify;
    }
    ch->cv.notify_all();
    if (n) n();
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Channel<T>> ch)
      : token_(std::make_shared<detail::SenderToken<T>>(std::move(ch))) {}

  // Never waits. On Full or Closed the value is left in `v`.
  SendResult try_send(T& v) {
    if (!token_) return SendResult::Closed;
    auto& ch = *token_->ch;
    std::function<void()> n;
    {
      std::lock_guard g(ch.mu);
      if (ch.receiver_gone) return SendResult::Closed;
      if (ch.items.size() >= ch.capacity) return SendResult::Full;
      ch.items.push_back(std::move(v));
      n = ch.notify;
    }
    ch.cv.notify_one();
    if (n) n();
    return SendResult::Sent;
  }
  SendResult send(T v) { return try_send(v); }
  bool valid() const { return static_cast<bool>(token_); }
  bool closed() const {
    if (!token_) return true;
    std::lock_guard g(token_->ch->mu);
    return token_->ch->receiver_gone;
  }
  void reset() { token_.reset(); }

 private:
  std::shared_ptr<detail::SenderToken<T>> token_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Channel<T>> ch) : ch_(std::move(ch)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  std::optional<T> try_recv() {
    if (!ch_) return std::nullopt;
    std::lock_guard g(ch_->mu);
    return pop_locked();
  }
  // Waits up to `timeout` for an item; nothing when none came or the channel ended.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!ch_) return std::nullopt;
    std::unique_lock l(ch_->mu);
    ch_->cv.wait_for(l, timeout, [&] { return !ch_->items.empty() || ch_->senders_gone; });
    return pop_locked();
  }
  // Waits for an item; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!ch_) return std::nullopt;
    std::unique_lock l(ch_->mu);
    ch_->cv.wait(l, [&] { return !ch_->items.empty() || ch_->senders_gone; });
    return pop_locked();
  }
  // True when every sender is gone and nothing is left to read.
  bool ended() const {
    if (!ch_) return true;
    std::lock_guard g(ch_->mu);
    return ch_->senders_gone && ch_->items.empty();
  }
  size_t size() const {
    if (!ch_) return 0;
    std::lock_guard g(ch_->mu);
    return ch_->items.size();
  }
  // A waker called after every send and when the last sender goes (for an
  // asynchronous reader that posts itself a wake-up). Must not block.
  void set_notify(std::function<void()> n) {
    if (!ch_) return;
    std::lock_guard g(ch_->mu);
    ch_->notify = std::move(n);
  }
  // Later sends fail as closed; what was queued is dropped.
  void close() {
    if (!ch_) return;
    std::deque<T> drop;
    {
      std::lock_guard g(ch_->mu);
      ch_->receiver_gone = true;
      ch_->notify = nullptr;
      drop.swap(ch_->items);
    }
    ch_.reset();
  }

 private:
  std::optional<T> pop_locked() {
    if (ch_->items.empty()) return std::nullopt;
    T v = std::move(ch_->items.front());
    ch_->items.pop_front();
    return v;
  }
  std::shared_ptr<detail::Channel<T>> ch_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity = std::numeric_limits<size_t>::max()) {
  auto ch = std::make_shared<detail::Channel<T>>();
  ch->capacity = capacity;
  return {Sender<T>(ch), Receiver<T>(ch)};
}

using LaneSender = Sender<AudioChunk>;
using LaneReceiver = Receiver<AudioChunk>;

// A lane's queue: room for 500 chunks (10 s).
inline std::pair<LaneSender, LaneReceiver> lane_channel(size_t capacity = kLaneQueueChunks) {
  return make_channel<AudioChunk>(capacity);
}

// Non-waiting hand-over of one chunk; on Full or Closed the chunk stays in `chunk`.
inline SendResult send_audio_chunk(LaneSender& lane, AudioChunk& chunk) { return lane.try_send(chunk); }

// What one capture of a lane needs; each open takes its own copy.
struct LaneCapture {
  std::vector<QueuePtr> guardQueues;  // playing any of these silences the capture
  LaneSender lane;
  CaptureFlagsHandle flags;
  CaptureStatsHandle stats;
  QueuePtr gateQueue;  // may be null; playing it closes the gate
};

// ---------------------------------------------------------------------------
// The engine's event channel: unbounded, many senders, one reader task.
struct SessionStatus {
  enum class State { Idle, Connecting, Ready, Reconnecting, Closed, Error };
  std::string direction;
  std::string detail;
  std::string src, dst, voice;
  std::string stage;
  json server;   // null when the server gave none
  json engines;  // null when the server gave none
  State state = State::Idle;
};
const char* session_state_name(SessionStatus::State s);
// Keys: direction, state, detail, src, dst, voice, server, engines, stage.
ojson session_status_json(const SessionStatus& s);

namespace ev {
struct Session { SessionStatus status; };
struct Event { std::string direction; json event; };
struct Log { std::string text; };
struct Alert { std::optional<std::string> text; };
struct StateChanged {};
using StatusChanged = StateChanged;  // the audio wiring report's name for it
struct Ptt { uint32_t releaseMs = 0; bool latched = false; };
struct SessionEnded { std::string direction, code, message; };
struct MicReopened { std::string device; };
}  // namespace ev

using EngineEvent = std::variant<ev::Session, ev::Event, ev::Log, ev::Alert, ev::StateChanged, ev::Ptt,
                                 ev::SessionEnded, ev::MicReopened>;

using EventSender = Sender<EngineEvent>;
using EventReceiver = Receiver<EngineEvent>;

inline std::pair<EventSender, EventReceiver> event_channel() { return make_channel<EngineEvent>(); }

// Queues one event; a closed channel drops it silently.
inline void send_engine_event(EventSender& sender, EngineEvent event) { (void)sender.try_send(event); }

}  // namespace velmora::audio
