#pragma once
// The lanes between the audio side and the engine: each lane's chunk queue,
// its switches (written by the engine, the commands and push-to-talk, read by
// the capture at every chunk) and its counters and levels (written by the
// capture, read by the status snapshot and the audio thread).
//
// Plain values are atomics (relaxed: each field stands on its own); the one
// composite value, the microphone rating, sits behind its own short lock.
#include "audio/contract/playback_queue.hpp"
#include "base/common/json.hpp"
#include "base/runtime/channel.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::audio {

// ---------------------------------------------------------------------------
// Per-lane switches.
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
  std::atomic<float> erle_db{0.0f};  // NaN when the canceller has none
  std::atomic<float> erl_db{0.0f};   // NaN when the canceller has none
  std::atomic<int32_t> delay_ms{0};  // -1 when the canceller has none
  std::atomic<float> removed_db{0.0f};
  std::atomic<float> removed_s{0.0f};
  std::atomic<float> echo_s{0.0f};
  std::atomic<bool> active{false};
  std::atomic<bool> echo_now{false};
  // The canceller's mode for a stalled reference (the headphones ran dry):
  // whether it is in it, and how often it went in or out.
  std::atomic<bool> stall_mode{false};
  std::atomic<uint32_t> mode_switches{0};
};

// Per-lane counters and levels.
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
  // little audio to judge). The capture's processing thread stores it once a
  // second and the status snapshot copies it out; neither runs in a device
  // callback.
  void store_quality(ojson q) {
    {
      std::lock_guard g(quality_mu_);
      quality_.swap(q);
    }
    // The old rating, now in `q`, is released outside the lock.
  }
  ojson read_quality() const {
    std::lock_guard g(quality_mu_);
    return quality_;
  }

 private:
  mutable std::mutex quality_mu_;
  ojson quality_;  // null at start
};
using CaptureStatsHandle = std::shared_ptr<CaptureStats>;

// Whether the translation service allows per-process call capture (set by the
// session from its ticket); the call capture only reads it to explain itself.
inline std::atomic<bool> process_capture_allowed{true};

// ---------------------------------------------------------------------------
// The lanes' audio queues: 320-sample chunks of 16 kHz mono PCM, bounded, many
// senders, one receiver. Senders never wait; the receiver may wait or race the
// queue against other arms (its wait_point()).
using AudioChunk = std::vector<int16_t>;
inline constexpr size_t kChunkSamples = 320;
inline constexpr size_t kLaneQueueChunks = 500;

using LaneSender = runtime::Sender<AudioChunk>;
using LaneReceiver = runtime::Receiver<AudioChunk>;

// A lane's queue: room for 500 chunks (10 s).
inline std::pair<LaneSender, LaneReceiver> lane_channel(size_t capacity = kLaneQueueChunks) {
  return runtime::bounded_channel<AudioChunk>(capacity);
}

enum class SendResult { Sent, Full, Closed };

// Non-waiting hand-over of one chunk; on Full or Closed the chunk stays in `chunk`.
inline SendResult send_audio_chunk(LaneSender& lane, AudioChunk& chunk) {
  auto refused = lane.try_send_or_keep(chunk);
  if (!refused) return SendResult::Sent;
  return *refused == runtime::SendError::Full ? SendResult::Full : SendResult::Closed;
}

// What one capture of a lane needs; each open takes its own copy.
struct LaneCapture {
  std::vector<QueuePtr> guard_queues;  // playing any of these silences the capture
  LaneSender lane;
  CaptureFlagsHandle flags;
  CaptureStatsHandle stats;
  QueuePtr gate_queue;  // may be null; playing it closes the gate
};

// ---------------------------------------------------------------------------
// A running engine's audio paused or resumed around a test. The engine's lock
// is the caller's; this works on the records the running engine holds: the
// microphone's path sends silence when (pause and pause_mic), the call's when
// pause, and the voice bound for the virtual microphone is switched off while
// paused and its queue emptied on pause.
struct EngineAudioRefs {
  CaptureFlagsHandle out_flags;
  CaptureFlagsHandle in_flags;
  GainsPtr voice_gains;
  QueuePtr voice_queue;
};
void pause_engine_audio_refs(const EngineAudioRefs& refs, bool pause, bool pause_mic);

}  // namespace velmora::audio
