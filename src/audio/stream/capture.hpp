#pragma once
// The capture pipeline: a source of sound turned into 20 ms chunks of 16 kHz
// mono 16-bit audio for one lane. An input stream's callback only downmixes
// and queues each block; the processing thread ("vt-mic-dsp", "vt-call-dsp")
// meters it, cancels the echo, denoises, converts to 16 kHz and hands it to the
// chunker, which applies gain, push-to-talk, mute, pause, guard and gate.
#include "audio/processing/aec.hpp"
#include "audio/devices/host.hpp"
#include "audio/processing/convert.hpp"
#include "audio/processing/denoise.hpp"
#include "audio/processing/meter.hpp"
#include "audio/devices/stream_errors.hpp"
#include "audio/stream/playback.hpp"
#include "audio/contract/lanes.hpp"
#include "base/runtime/thread.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::audio {

// The call lane's chunks, held for the microphone's processing thread to send
// right after its own: the call reader (on the sound server client's thread)
// and the microphone's thread produce a chunk each per 20 ms, a millisecond
// apart, and the run-time worker woke for each; sent together, it wakes once.
// The hold belongs to one run's audio thread and is bounded: chunks the
// microphone's thread has not taken by the reader's next turn are sent by the
// reader then, and from there on it sends its own until that thread takes
// again, so a microphone that stalls, reopens or is absent leaves the call lane
// as it is without one. The audio thread's pass (every 500 ms) sends what is
// left when neither turned since the last pass. Held chunks are sent outside
// the hold's lock, since a send wakes the run-time worker and the giver runs
// on the sound server client's real-time thread: one thread sends at a time,
// and a chunk held while it does (or one the giver would send itself) goes
// right after what it sends, so the lane's chunks keep their order.
class ChunkHold {
 public:
  // The giver: the call reader, from its creation to its end. Detaching sends
  // what is held and lets go of the lane.
  void attach_giver(const LaneSender& lane, CaptureStatsHandle stats);
  void detach_giver();
  // A chunk of the giver's: kept for the taker (true, `chunk` moved from), or
  // left for the caller to send as before (false).
  bool offer(AudioChunk& chunk);
  // The giver's turn: what the taker has not taken since the last one goes now.
  void turn();
  // The taker: the microphone's processing thread while it runs, taking after
  // each of its blocks. The last one to detach sends what is held.
  void attach_taker();
  void take();
  void detach_taker();
  // The audio thread's pass: sends what is held when neither side turned since
  // the last pass (both captures stopped).
  void pass();
  // Chunks the taker sent.
  uint64_t carried() const { return carried_.load(std::memory_order_relaxed); }

 private:
  // Sends what is held, with `lock` (on mu_) let go meanwhile and held again
  // on return; when another thread is sending, it sends these after its own.
  void send_out(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  std::condition_variable idle_;  // no thread is sending
  std::vector<AudioChunk> held_;
  std::vector<AudioChunk> out_;  // what the sending thread sends, outside mu_
  bool sending_ = false;
  std::optional<LaneSender> lane_;
  CaptureStatsHandle stats_;
  int takers_ = 0;
  // The taker left the last turn's chunks: the giver sends its own until the
  // taker takes again.
  bool late_ = false;
  uint64_t moves_ = 0, moves_at_pass_ = 0;
  std::atomic<uint64_t> carried_{0};
};

// The chunker's state of one capture; owned by whoever feeds it (the processing
// thread or the call reader), used by one thread at a time.
struct CaptureSink {
  std::optional<double> quiet_since;
  bool heard_loud = false;
  double last_loud = 0.0;
  double quiet_alarm_s = 20.0;
  double loud_recent_s = 90.0;
  float quiet_rms = 5.0f;
  float loud_rms = 300.0f;
  LevelWindow window;
  std::vector<int16_t> pending;
  std::vector<QueuePtr> guard_queues;
  std::optional<MicMeter> meter;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  CaptureFlagsHandle flags;
  CaptureStatsHandle stats;
  LaneSender lane;
  double gate_hold_s = 0.0;
  double gate_until = 0.0;
  QueuePtr gate_queue;
  uint64_t meter_rate = 0;
  uint64_t meter_samples = 0;
  double guard_hold_s = 0.35;
  double guard_until = 0.0;
  float held_rms = 0.0f;
  double held_at = 0.0;
  float gain = 1.0f;
  float gain_target = 12000.0f;
  float gain_max = 16.0f;
  float peak_track = 0.0f;
  bool agc_on = false;
  uint32_t poor_after = 6;
  uint32_t good_after = 12;
  uint32_t poor_run = 0;
  uint32_t good_run = 0;
  bool mic_poor = false;
  bool metered_upstream = false;
  // The call reader's chunks go through `hold`; the microphone's processing
  // thread sends what `carry` holds after each of its blocks.
  std::shared_ptr<ChunkHold> hold;
  std::shared_ptr<ChunkHold> carry;

  // Clocks, replaceable by tests: seconds since `start`, and wall-clock
  // milliseconds since the Unix epoch (push-to-talk deadlines).
  std::function<double()> clock;
  std::function<uint64_t()> wall_ms;

  double now() const;
  uint64_t wall_now_ms() const;
};

CaptureSink make_capture_sink(const LaneCapture& lane);

// Cuts 16 kHz samples into 320-sample chunks and sends each to the lane.
void process_capture_chunk(CaptureSink& sink, std::span<const int16_t> samples);
// The 0.1 s level window and the silence watch.
void publish_level_window(CaptureSink& sink, std::span<const int16_t> samples, double now);
bool watch_silence(CaptureSink& sink, float rms, double now);
// Push-to-talk enabled and neither held nor within its release delay.
bool ptt_idle(const CaptureFlags& flags, uint64_t wall_ms);

// A bounded queue of capture blocks between the stream callback (one producer,
// never waits, never allocates once warmed up) and the processing thread (one
// consumer, waits). The storage of the blocks goes round: a block the consumer
// is done with goes back through a second ring of spare buffers, and the
// producer takes one of those in exchange for every block it queues.
class BlockQueue {
 public:
  // `spares` buffers of `spare_samples` each are ready for the producer at once.
  explicit BlockQueue(size_t capacity = 512, size_t spares = 0, size_t spare_samples = 0);
  enum class Push { Ok, Full, Closed };
  // Ok: the block is queued and `block` comes back empty, with a spare
  // buffer's storage when one was there. Full or Closed: the block stays with
  // the caller; a block refused as Full is counted as lost before the next
  // one queued.
  Push try_push(std::vector<int16_t>& block);
  // Waits for the next block; nothing once closed and drained.
  std::optional<std::vector<int16_t>> pop();
  // The same into `block`, whose storage goes back to the producer first;
  // false once closed and drained.
  bool pop(std::vector<int16_t>& block);
  // The same, with the samples of the blocks refused (the queue full) right
  // before this one.
  bool pop(std::vector<int16_t>& block, uint64_t& lost_before);
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  void give_back(std::vector<int16_t>& block);

  std::vector<std::vector<int16_t>> slots_;
  std::vector<uint64_t> lost_before_;  // per slot: samples refused just before it
  uint64_t lost_pending_ = 0;          // the producer's: refused since its last queued block
  std::atomic<uint64_t> head_{0};      // next to read
  std::atomic<uint64_t> tail_{0};      // next to write
  std::atomic<uint32_t> version_{0};   // moves with every push and the close
  std::atomic<bool> sleeping_{false};  // the consumer is (about to be) asleep on version_
  std::atomic<bool> closed_{false};
  // Spare buffers: the consumer writes, the producer reads.
  std::vector<std::vector<int16_t>> spares_;
  std::atomic<uint64_t> spare_head_{0};
  std::atomic<uint64_t> spare_tail_{0};
};

// The processing thread's state and per-block work.
class CaptureDsp {
 public:
  CaptureDsp(CaptureSink sink, uint32_t rate, CaptureFlagsHandle flags, EchoTapPtr tap, std::string label,
             std::shared_ptr<BlockQueue> queue, std::shared_ptr<std::atomic<uint64_t>> dropped,
             std::unique_ptr<EchoCanceller> canceller = nullptr);

  // One downmixed block at the stream rate; `lost_before` samples of the
  // capture were lost (the queue was full) between the previous block and it.
  void process_block(std::vector<int16_t>& block, uint64_t lost_before = 0);
  // Body of the thread: blocks until the queue closes.
  void run();

  CaptureSink& sink() { return sink_; }
  EchoStage* echo() { return echo_ ? &*echo_ : nullptr; }
  // Samples the denoiser holds back until their 10 ms frame is whole.
  size_t denoise_waiting() const { return dn_active_ && sink_.meter ? sink_.meter->frame.size() : 0; }
  bool denoise_active() const { return dn_active_; }
  // The dropped-block report of the last block ("" when nothing new was lost).
  const std::string& last_drop_report() const { return last_drop_report_; }

 private:
  void meter_block(std::span<const int16_t> block);
  void echo_block(std::vector<int16_t>& block, uint64_t lost_before);
  void note_echo_mode(bool stall_mode);
  void quality_block(std::span<const int16_t> block, bool denoise);
  bool denoise_switch();
  void denoise_block(std::vector<int16_t>& block);

  CaptureSink sink_;
  std::optional<EchoStage> echo_;
  EchoTapPtr tap_;
  uint64_t stalls_seen_ = 0;
  bool echo_stall_mode_ = false;  // as last logged
  uint32_t rate_;
  bool meter_on_;
  CaptureFlagsHandle flags_;
  // Only at 48 kHz with a flags record. The denoised frames are those of the
  // meter's voice detector, which runs the same noise pass over the same audio.
  CaptureFlagsHandle dn_flags_;
  bool dn_active_ = false;
  // Switched on in the middle of a frame: the start of its output was already
  // sent undenoised.
  size_t dn_skip_ = 0;
  Resampler resampler_;
  std::shared_ptr<BlockQueue> queue_;
  std::shared_ptr<std::atomic<uint64_t>> dropped_;
  uint64_t dropped_seen_ = 0;
  std::string label_;
  std::string last_drop_report_;
  // Scratch buffers reused per block.
  std::vector<int16_t> ref_, echo_out_, dn_block_, resampled_;
};

struct CapturePipeline {
  std::string format;  // "F32" or "I16"
  StreamPtr stream;
  std::shared_ptr<std::atomic<uint64_t>> counter = std::make_shared<std::atomic<uint64_t>>(0);
  uint32_t rate = 0;
  uint16_t channels = 0;
  // Overruns of the stream, counted on the device thread; the watcher logs
  // and adds them up (report_xrun_burst).
  XrunCounter xruns = std::make_shared<std::atomic<uint64_t>>(0);
  XrunLog xrun_log;

  CapturePipeline() = default;
  CapturePipeline(CapturePipeline&&) noexcept = default;
  CapturePipeline& operator=(CapturePipeline&& o) noexcept;
  ~CapturePipeline();
  // Stops the stream, lets the processing thread finish and joins it.
  void close();

  // Internal: the processing queue and thread.
  std::shared_ptr<BlockQueue> queue;
  runtime::NamedThread dsp_thread;
};

// Opens `device` and starts its processing thread "vt-{label}-dsp". `flags`
// (the microphone) switches on the meter and the 48 kHz denoiser; `tap` (the
// microphone) adds the echo stage.
std::expected<CapturePipeline, std::string> open_capture_pipeline(AudioHost& host, const DevicePtr& device,
                                                                  const std::string& label, CaptureSink sink,
                                                                  CaptureFlagsHandle flags, EchoTapPtr tap);
std::expected<CapturePipeline, std::string> open_capture_pipeline(const DevicePtr& device, const std::string& label,
                                                                  CaptureSink sink, CaptureFlagsHandle flags,
                                                                  EchoTapPtr tap);

}  // namespace velmora::audio
