/*
 * Turns device audio into 16 kHz mono chunks for a lane. The device callback downmixes each buffer
 * and pushes it into a ring with one producer and one consumer; a processing thread pops the
 * blocks and meters, echo-cancels, assesses, denoises and resamples them. The result is cut into
 * fixed-size chunks that are amplified, silenced or withheld according to flags shared as atomics.
 * A finished chunk goes straight to the lane or waits in a hold, from which another capture's
 * processing thread can send it along with its own. Teardown has a fixed order: stream, queue,
 * then thread.
 */
#include "audio/stream/capture.hpp"

#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"

#include <fmt/format.h>
#include <linux/futex.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::audio {
namespace {

// Enough for flags and counters that stand alone, and for a queue index read by the one thread
// that writes it. Indices that hand data to the other thread use acquire and release instead.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The result is on the raw int16 scale, 0 to 32768, so the thresholds compared with it must be
// too. Samples 3 and -4 give sqrt(25 / 2), about 3.54.
float block_rms(std::span<const int16_t> s) {
  if (s.empty()) return 0.0f;
  double sq = 0.0;
  for (int16_t v : s) sq += static_cast<double>(v) * v;
  return static_cast<float>(std::sqrt(sq / static_cast<double>(s.size())));
}

// Ranges up to 32768, the magnitude of the sample -32768, which does not fit an int16_t.
uint32_t peak_magnitude(std::span<const int16_t> s) {
  uint32_t p = 0;
  for (int16_t v : s) p = std::max<uint32_t>(p, static_cast<uint32_t>(std::abs(static_cast<int32_t>(v))));
  return p;
}

bool any_nonzero(std::span<const int16_t> s) {
  return std::any_of(s.begin(), s.end(), [](int16_t v) { return v != 0; });
}

void add(std::atomic<uint64_t>& c, uint64_t n) { c.fetch_add(n, kRelaxed); }

// A chunk to its lane, counted as sent or as dropped by a full queue.
void send_counted(LaneSender& lane, AudioChunk& chunk, CaptureStats& stats) {
  switch (send_audio_chunk(lane, chunk)) {
    case SendResult::Sent: add(stats.chunks_sent, 1); break;
    case SendResult::Full: add(stats.chunks_dropped, 1); break;
    // A closed lane counts as neither, so sent plus dropped can be less than the chunks offered.
    case SendResult::Closed: break;
  }
}

// The processing thread sleeps in the kernel until the next block. The
// library's std::atomic::wait first spins with sched_yield, and on a busy
// machine each yield is a switch of its own: several per block instead of one.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
// The kernel works on a plain 32-bit word, so the cast relies on the size and lock-free check
// above.
uint32_t* futex_word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }
// The kernel sleeps only if the word still equals `seen`, so a change made just before the call
// makes it return at once. It can also return early, for instance on a signal, so the caller has
// to check its condition again.
void futex_wait(std::atomic<uint32_t>& word, uint32_t seen) {
  ::syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
// A wake is a system call that never blocks: fine in the device callback.
void futex_wake(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

}  // namespace

// Seconds on a steady clock unless one is injected. Guard, gate and silence times are measured
// with it, so setting the system time does not stretch or cut them.
double CaptureSink::now() const {
  if (clock) return clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds since the epoch, kept apart from now() because the push-to-talk release deadline is
// compared on this scale.
uint64_t CaptureSink::wall_now_ms() const {
  if (wall_ms) return wall_ms();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

CaptureSink make_capture_sink(const LaneCapture& lane) {
  CaptureSink s;
  s.window = LevelWindow{};
  s.window.period = 0.1;
  s.guard_queues = lane.guard_queues;
  // Missing flags or counters are replaced by fresh ones, because the processing code dereferences
  // both without a check.
  s.flags = lane.flags ? lane.flags : std::make_shared<CaptureFlags>();
  s.stats = lane.stats ? lane.stats : std::make_shared<CaptureStats>();
  s.lane = lane.lane;
  s.gate_queue = lane.gate_queue;
  s.gate_hold_s = static_cast<double>(s.flags->gate_ms.load(kRelaxed)) / 1000.0;
  // Seeded from the flag so that the first chunk is not taken for a switch of the automatic gain.
  s.agc_on = s.flags->agc.load(kRelaxed);
  s.pending.reserve(kChunkSamples * 4);
  return s;
}

// True when push-to-talk is on, the key is up and no release deadline is still running; 0 means no
// deadline. With a deadline of 5000 the microphone still counts as live at 4999 and is idle at
// 5000.
bool ptt_idle(const CaptureFlags& flags, uint64_t wall_ms) {
  if (!flags.ptt_enabled.load(kRelaxed) || flags.ptt_active.load(kRelaxed)) return false;
  uint64_t deadline = flags.ptt_release_deadline_ms.load(kRelaxed);
  return !(deadline != 0 && wall_ms < deadline);
}

void publish_level_window(CaptureSink& sink, std::span<const int16_t> samples, double now) {
  // A result comes back only when a window closes, so between closings the counters keep the
  // previous window's values. Levels below -90 dB, minus infinity included, are published as -90.
  if (auto closed = update_level_window(sink.window, samples, now)) {
    sink.stats->window_rms_db.store(std::max(closed->rms_db, -90.0f), kRelaxed);
    sink.stats->window_peak_db.store(std::max(closed->peak_db, -90.0f), kRelaxed);
    sink.stats->window_clip.store(closed->clip, kRelaxed);
  }
}

// True once the level has stayed below `quiet_rms` for `quiet_alarm_s` and nothing loud was heard
// within `loud_recent_s`. With limits of 5 s and 8 s, a loud piece at 10 s and quiet from 11 s,
// the alarm waits until 18 s, not 16 s. A `loud_rms` of 0 disables the loud condition, so quiet
// alone is enough.
bool watch_silence(CaptureSink& sink, float rms, double now) {
  if (sink.loud_rms > 0.0f && rms >= sink.loud_rms) {
    sink.heard_loud = true;
    sink.last_loud = now;
  }
  if (rms < sink.quiet_rms) {
    if (!sink.quiet_since) sink.quiet_since = now;
    if (now - *sink.quiet_since >= sink.quiet_alarm_s)
      return !sink.heard_loud || now - sink.last_loud >= sink.loud_recent_s;
    return false;
  }
  // A single piece at or above the quiet level restarts the whole wait.
  sink.quiet_since.reset();
  return false;
}

// Levels of one metered piece (a block upstream, or a chunk): RMS, the RMS held
// for 2 s, the level window and the silence watch.
static void meter_levels(CaptureSink& sink, std::span<const int16_t> piece, double now) {
  auto& stats = *sink.stats;
  float rms = block_rms(piece);
  stats.rms.store(rms, kRelaxed);
  // A level at least as high replaces the held one at once and renews its time; a lower one has to
  // wait. After 900 at 1.0 s, pieces of 300 still publish 900 up to 3.0 s, and the first one later
  // publishes 300.
  if (rms >= sink.held_rms || now - sink.held_at > 2.0) {
    sink.held_rms = rms;
    sink.held_at = now;
  }
  stats.held_rms.store(sink.held_rms, kRelaxed);
  publish_level_window(sink, piece, now);
  stats.silent.store(watch_silence(sink, rms, now), kRelaxed);
}

// Takes input of whatever length and works in whole chunks; a remainder shorter than
// `kChunkSamples` stays in `pending` for the next call. The gate flags are read once per call,
// while mute, pause and push-to-talk are read for each chunk.
void process_capture_chunk(CaptureSink& sink, std::span<const int16_t> samples) {
  auto& stats = *sink.stats;
  auto& flags = *sink.flags;
  const size_t n = samples.size();
  add(stats.samples_in, n);
  // When the block was already metered at the device rate, its signal samples were counted there,
  // and counting them here would double them.
  if (!sink.metered_upstream && any_nonzero(samples)) add(stats.samples_signal, n);

  bool agc = flags.agc.load(kRelaxed);
  // A switch in either direction starts from gain 1 with no remembered peak, so an old gain never
  // carries over into the next time it is on.
  if (agc != sink.agc_on) {
    sink.gain = 1.0f;
    sink.gain_target = 12000.0f;
    sink.gain_max = 16.0f;
    sink.peak_track = 0.0f;
    sink.agc_on = agc;
  }
  sink.gate_hold_s = static_cast<double>(flags.gate_ms.load(kRelaxed)) / 1000.0;
  const bool gate_on = flags.gate.load(kRelaxed) && !flags.gate_suspended.load(kRelaxed);

  sink.pending.insert(sink.pending.end(), samples.begin(), samples.end());
  size_t pos = 0;
  while (sink.pending.size() - pos >= kChunkSamples) {
    AudioChunk chunk(sink.pending.begin() + static_cast<ptrdiff_t>(pos),
                     sink.pending.begin() + static_cast<ptrdiff_t>(pos + kChunkSamples));
    pos += kChunkSamples;
    const double now = sink.now();

    if (!sink.metered_upstream) meter_levels(sink, chunk, now);

    bool guard = flags.preview_hold.load(kRelaxed);
    // Sound still queued in one of the guard queues guards the chunk just as a held preview does.
    if (!guard) {
      for (const auto& q : sink.guard_queues)
        if (q && queued_samples(*q) > 0) {
          guard = true;
          break;
        }
    }
    // Each guarded chunk moves the deadline on, so the guard lasts `guard_hold_s` beyond the last
    // chunk that saw playback.
    if (guard) sink.guard_until = now + sink.guard_hold_s;
    else guard = now < sink.guard_until;

    // The gain runs ahead of the mute and gate checks, so it goes on following the input while the
    // chunks themselves are silenced.
    if (sink.agc_on) {
      float peak = static_cast<float>(peak_magnitude(chunk));
      float prod = peak * sink.gain;
      // Chunks that stay at or below 2000 after gain leave it alone, so pauses are not pumped up.
      // From gain 1 and target 12000, a peak of 3000 sets the gain to 4; a following peak of 400
      // reaches only 1600 and changes nothing. The lower clamp of 1 means loud input is never
      // turned down: a peak of 24000 would ask for 0.5 and gets 1.
      if (prod > 2000.0f) {
        float decayed = sink.peak_track * 0.995f;
        // The self-comparison fails only for NaN, and tracking then restarts from this chunk's
        // peak.
        sink.peak_track = (decayed == decayed) ? std::max(peak, decayed) : peak;
        sink.gain = std::clamp(sink.gain_target / std::max(sink.peak_track, 1.0f), 1.0f, sink.gain_max);
      }
      for (auto& v : chunk) v = f32_to_i16_rounded(static_cast<float>(v) * sink.gain);
    }
    // Taken after the gain but before silencing, so the published peak, 0 to 1, still moves while
    // muted.
    stats.peak.store(static_cast<float>(peak_magnitude(chunk)) / 32768.0f, kRelaxed);

    // A withheld chunk vanishes, so the lane gets nothing for that time. The branches below send
    // zeros of the same length instead, which keeps the lane's flow of chunks going.
    if (ptt_idle(flags, sink.wall_now_ms())) {
      add(stats.chunks_withheld, 1);
      continue;
    }
    // Mute is tested first, so a chunk that is both muted and paused counts only as muted.
    if (flags.muted.load(kRelaxed)) {
      std::fill(chunk.begin(), chunk.end(), 0);
      add(stats.chunks_muted, 1);
    } else if (flags.paused.load(kRelaxed) || guard) {
      std::fill(chunk.begin(), chunk.end(), 0);
      add(stats.chunks_silenced, 1);
    } else if (gate_on) {
      bool silence = false;
      // The gate closes while the gate queue holds samples and for the hold time after that. With
      // `gate_ms` at 300, a queue last seen playing at 2.00 s silences chunks before 2.30 s.
      if (sink.gate_queue && queued_samples(*sink.gate_queue) > 0) {
        sink.gate_until = now + sink.gate_hold_s;
        silence = true;
      } else if (now < sink.gate_until) {
        silence = true;
      }
      if (silence) {
        std::fill(chunk.begin(), chunk.end(), 0);
        add(stats.chunks_silenced, 1);
      }
    }

    // If the hold takes the chunk, it has been moved away and must not be used again; if it
    // declines, the chunk is intact and goes out from here.
    if (sink.hold && sink.hold->offer(chunk)) continue;
    send_counted(sink.lane, chunk, stats);
  }
  // Erased once after the loop, so the remainder is moved once rather than for each chunk.
  if (pos) sink.pending.erase(sink.pending.begin(), sink.pending.begin() + static_cast<ptrdiff_t>(pos));
}

// ---------------------------------------------------------------------------

void ChunkHold::send_out(std::unique_lock<std::mutex>& lock) {
  // Entered with the mutex held. One sender at a time keeps the chunks in order; a second caller
  // returns at once, and the running sender's loop picks up what was added meanwhile.
  if (sending_) return;
  sending_ = true;
  // The giver is attached while anyone sends (it waits for the sender to end
  // before it lets go of the lane), so the lane and its counts stay put.
  LaneSender& lane = *lane_;
  CaptureStats& stats = *stats_;
  while (!held_.empty()) {
    // The batch is swapped out and sent without the mutex, so offers can continue during the
    // sends. The loop then looks again, because chunks may have arrived in between.
    out_.swap(held_);
    lock.unlock();
    for (auto& c : out_) send_counted(lane, c, stats);
    out_.clear();
    lock.lock();
  }
  sending_ = false;
  idle_.notify_all();
}

// A lane being replaced first gets the chunks held for it. The wait is needed because send_out
// returns at once when another thread is sending, and that thread still uses references to the old
// lane and counters.
void ChunkHold::attach_giver(const LaneSender& lane, CaptureStatsHandle stats) {
  std::unique_lock lock(mu_);
  if (lane_) send_out(lock);
  idle_.wait(lock, [this] { return !sending_; });
  lane_.emplace(lane);
  stats_ = stats ? std::move(stats) : std::make_shared<CaptureStats>();
  late_ = false;
}

// Sends what is held and waits out a running sender before dropping the lane. Afterwards offers
// are declined, and a second call does nothing.
void ChunkHold::detach_giver() {
  std::unique_lock lock(mu_);
  if (!lane_) return;
  send_out(lock);
  idle_.wait(lock, [this] { return !sending_; });
  lane_.reset();
  stats_.reset();
}

// True means the chunk was moved into the hold. It is declined, untouched, when no giver is
// attached, or when nobody is sending and there is either no taker or one marked late.
bool ChunkHold::offer(AudioChunk& chunk) {
  std::lock_guard g(mu_);
  if (!lane_) return false;
  // While another thread sends held chunks, the giver's own would pass them:
  // it sends this one after them instead.
  if (!sending_ && (takers_ == 0 || late_)) return false;
  held_.push_back(std::move(chunk));
  ++moves_;
  return true;
}

// Chunks still held at this point mean the taker has not come for them. They are sent here, and
// the late mark lets later chunks go straight out until take() clears it.
void ChunkHold::turn() {
  std::unique_lock lock(mu_);
  ++moves_;
  // A taker that is sending right now is taking: what is held goes with it.
  if (held_.empty() || sending_) return;
  late_ = true;
  send_out(lock);
}

void ChunkHold::attach_taker() {
  std::lock_guard g(mu_);
  ++takers_;
}

void ChunkHold::take() {
  std::unique_lock lock(mu_);
  ++moves_;
  late_ = false;
  if (held_.empty()) return;
  // Counts just the chunks held when a taker calls; those sent by turn(), pass() or a detach are
  // not counted as carried.
  carried_.fetch_add(held_.size(), kRelaxed);
  send_out(lock);
}

void ChunkHold::detach_taker() {
  std::unique_lock lock(mu_);
  // When the last taker leaves nobody would come for the held chunks, so they go out now; while
  // others remain, the chunks wait for them.
  if (--takers_ > 0 || held_.empty()) return;
  send_out(lock);
}

// Offers, turns and takes each advance `moves_`. If it reads 41 at two passes in a row, both sides
// have stood still and the held chunks are sent; if it has reached 42, they are left for the
// taker.
void ChunkHold::pass() {
  std::unique_lock lock(mu_);
  const bool still = moves_ == moves_at_pass_;
  moves_at_pass_ = moves_;
  if (still && !held_.empty()) send_out(lock);
}

// ---------------------------------------------------------------------------

BlockQueue::BlockQueue(size_t capacity, size_t spares, size_t spare_samples)
    : slots_(std::max<size_t>(capacity, 1)), lost_before_(slots_.size(), 0), spares_(std::max<size_t>(capacity, 1)) {
  // The spare ring has as many places as the block ring, and the first `spares` of them start with
  // reserved storage. The tail starts just past these, so the producer can draw on them before the
  // consumer has returned a block.
  spares = std::min(spares, spares_.size());
  for (size_t i = 0; i < spares; ++i) spares_[i].reserve(spare_samples);
  spare_tail_.store(spares, std::memory_order_relaxed);
}

// For one producer thread only. The indices keep growing and are reduced modulo the capacity on
// access, so tail minus head is the number of queued blocks.
BlockQueue::Push BlockQueue::try_push(std::vector<int16_t>& block) {
  if (closed_.load(std::memory_order_acquire)) return Push::Closed;
  uint64_t tail = tail_.load(kRelaxed);
  uint64_t head = head_.load(std::memory_order_acquire);
  if (tail - head >= slots_.size()) {
    // A refused block's samples are noted on the next accepted one: after two refusals of 480
    // samples, that block carries a loss of 960.
    lost_pending_ += block.size();
    return Push::Full;
  }
  slots_[tail % slots_.size()].swap(block);
  lost_before_[tail % slots_.size()] = lost_pending_;
  lost_pending_ = 0;
  // The release store publishes the slot and its loss count together, so both must be written
  // before it.
  tail_.store(tail + 1, std::memory_order_release);
  // Sequentially consistent with the consumer's `sleeping_` store and version
  // read: either it sees this block before it sleeps, or this sees it asleep.
  version_.fetch_add(1);
  if (sleeping_.load()) futex_wake(version_);
  // Storage for the next block, from what the consumer gave back.
  const uint64_t sh = spare_head_.load(kRelaxed);
  // Without a spare, `block` keeps the storage that came out of the slot, and the next fill may
  // have to allocate.
  if (sh != spare_tail_.load(std::memory_order_acquire)) {
    block.swap(spares_[sh % spares_.size()]);
    spare_head_.store(sh + 1, std::memory_order_release);
  }
  block.clear();
  return Push::Ok;
}

// The roles are reversed here: the consumer adds spares and the producer removes them. With the
// ring full, the block simply keeps its storage.
void BlockQueue::give_back(std::vector<int16_t>& block) {
  if (block.capacity() == 0) return;
  const uint64_t st = spare_tail_.load(kRelaxed);
  if (st - spare_head_.load(std::memory_order_acquire) >= spares_.size()) return;
  block.clear();
  spares_[st % spares_.size()].swap(block);
  spare_tail_.store(st + 1, std::memory_order_release);
}

bool BlockQueue::pop(std::vector<int16_t>& block) {
  uint64_t lost_before = 0;
  return pop(block, lost_before);
}

// Gives the previous block's storage back first, so the caller must be finished with its contents.
// Waits for a block, and looks at the closed flag only when the ring appears empty, so queued
// blocks are still handed out after a close.
bool BlockQueue::pop(std::vector<int16_t>& block, uint64_t& lost_before) {
  give_back(block);
  for (;;) {
    // Read before the indices: a push after this point changes the version, and then either the
    // check before sleeping or the kernel's own comparison refuses the sleep. Read later, it could
    // already include a push the indices missed, and the thread would sleep beside a waiting
    // block.
    uint32_t v = version_.load(std::memory_order_acquire);
    uint64_t head = head_.load(kRelaxed);
    uint64_t tail = tail_.load(std::memory_order_acquire);
    if (head != tail) {
      block.clear();
      block.swap(slots_[head % slots_.size()]);
      lost_before = lost_before_[head % slots_.size()];
      head_.store(head + 1, std::memory_order_release);
      return true;
    }
    if (closed_.load(std::memory_order_acquire)) return false;
    sleeping_.store(true);
    if (version_.load() == v) futex_wait(version_, v);
    sleeping_.store(false);
  }
}

std::optional<std::vector<int16_t>> BlockQueue::pop() {
  std::vector<int16_t> out;
  if (!pop(out)) return std::nullopt;
  return out;
}

void BlockQueue::close() {
  closed_.store(true, std::memory_order_release);
  // The version changes along with the flag, so a consumer just about to sleep notices the close
  // as well.
  version_.fetch_add(1);
  futex_wake(version_);
}

// ---------------------------------------------------------------------------

CaptureDsp::CaptureDsp(CaptureSink sink, uint32_t rate, CaptureFlagsHandle flags, EchoTapPtr tap, std::string label,
                       std::shared_ptr<BlockQueue> queue, std::shared_ptr<std::atomic<uint64_t>> dropped,
                       std::unique_ptr<EchoCanceller> canceller)
    : sink_(std::move(sink)),
      tap_(std::move(tap)),
      rate_(std::max<uint32_t>(rate, 1)),
      meter_on_(flags != nullptr),
      flags_(std::move(flags)),
      resampler_(std::max<uint32_t>(rate, 1), 16000),
      queue_(std::move(queue)),
      dropped_(dropped ? std::move(dropped) : std::make_shared<std::atomic<uint64_t>>(0)),
      label_(std::move(label)) {
  if (tap_) echo_.emplace(rate_, sink_.stats->echo, std::move(canceller));
  // Denoising needs the device to run at exactly the denoiser's rate. At another rate `dn_flags_`
  // stays empty and the flag has no effect.
  if (flags_ && rate == DenoiseState::kRate) dn_flags_ = flags_;
  ref_.reserve(EchoTap::kCapacity);
  echo_out_.reserve(rate_ / 100 * 4 + 1);
  dn_block_.reserve(960);
  resampled_.reserve(1024);
}

// Levels are taken from the block as captured, before echo cancelling and denoising change it. The
// mark tells the chunk stage not to measure again.
void CaptureDsp::meter_block(std::span<const int16_t> block) {
  sink_.metered_upstream = true;
  if (any_nonzero(block)) add(sink_.stats->samples_signal, block.size());
  meter_levels(sink_, block, sink_.now());
}

void CaptureDsp::echo_block(std::vector<int16_t>& block, uint64_t lost_before) {
  auto& stage = *echo_;
  echo_out_.clear();
  if (flags_ && flags_->echo_cancel.load(kRelaxed)) {
    const uint64_t stalls = tap_->stalls();
    if (!stage.active()) {
      // Nothing played before the switch may count as reference.
      stage.activate();
      tap_->clear();
      stalls_seen_ = stalls;
    } else if (lost_before) {
      // The reference that went with capture lost before this block must not
      // be paired with what comes after it (a stage just switched on has
      // none: nothing before the switch counts).
      stage.captures_lost(lost_before);
    }
    // However many stalls were counted since the last block, the stage is told once.
    if (stalls != stalls_seen_) {
      stalls_seen_ = stalls;
      stage.reference_stalled();
    }
    ref_.clear();
    tap_->take_all(ref_);
    stage.process(ref_, block, echo_out_);
    note_echo_mode(stage.stall_mode());
  } else {
    // Emptied every block so that no stale reference builds up.
    tap_->clear();
    stage.bypass(block, echo_out_);
  }
  block.swap(echo_out_);
}

// Each switch of the canceller's mode is logged: in the stall mode it cuts
// the user's voice more while the other side talks, and a loaded machine
// whose headphones stall often spends much of a call there.
void CaptureDsp::note_echo_mode(bool stall_mode) {
  if (stall_mode == echo_stall_mode_) return;
  echo_stall_mode_ = stall_mode;
  auto& stats = *sink_.stats->echo;
  stats.stall_mode.store(stall_mode, kRelaxed);
  stats.mode_switches.fetch_add(1, kRelaxed);
  if (stall_mode)
    module_logger("audio::streams")
        ->info("[audio:{}] eco: os fones pararam; cancelador no filtro longo até a referência voltar", label_);
  else
    module_logger("audio::streams")
        ->info("[audio:{}] eco: a referência voltou; cancelador de volta ao filtro normal", label_);
}

void CaptureDsp::quality_block(std::span<const int16_t> block, bool denoise) {
  // A meter is tied to its rate, and its raw setting is read only when it is created.
  if (!sink_.meter || sink_.meter_rate != rate_) {
    sink_.meter = new_mic_meter(rate_);
    sink_.meter->raw = flags_ && flags_->raw.load(kRelaxed);
    sink_.meter_rate = rate_;
    sink_.meter_samples = 0;
  }
  auto& meter = *sink_.meter;
  // With denoising on, this one pass also fills `dn_block_`, which denoise_block then takes as the
  // output.
  if (denoise) feed_mic_meter(meter, block, dn_block_);
  else feed_mic_meter(meter, block);
  sink_.meter_samples += block.size();
  if (sink_.meter_samples >= rate_) {
    // The excess is carried over, so assessments stay one per second of audio. At 48000 Hz with
    // blocks of 1024, the 47th block reaches 48128 and leaves 128 for the next second.
    sink_.meter_samples -= rate_;
    std::optional<MicQuality> q = assess_mic_quality(meter);
    const CaptureFlags& f = *sink_.flags;
    // While muted, paused or idle the runs stand still, so that time does not change the verdict;
    // the measured quality is still published below.
    bool frozen = f.muted.load(kRelaxed) || f.paused.load(kRelaxed) || ptt_idle(f, sink_.wall_now_ms());
    if (!frozen && q) {
      if (q->level == MicLevel::Poor) {
        sink_.poor_run += 1;
        // The verdict needs an unbroken run. With `poor_after` at 3, the sequence poor, poor,
        // better, poor ends with a run of 1 and changes nothing.
        sink_.good_run = 0;
        if (sink_.poor_run >= sink_.poor_after) sink_.mic_poor = true;
      } else {
        sink_.good_run += 1;
        sink_.poor_run = 0;
        if (sink_.good_run >= sink_.good_after) sink_.mic_poor = false;
      }
    }
    sink_.stats->store_quality(to_json(q));
    sink_.stats->mic_poor.store(sink_.mic_poor, kRelaxed);
  }
  sink_.stats->voice_recent.store(voice_in_recent_blocks(meter), kRelaxed);
}

// Whether this block is denoised. Switched on, the output starts with the
// first frame the meter completes, less what of it already went out as it came.
bool CaptureDsp::denoise_switch() {
  if (!dn_flags_) return false;
  const bool on = dn_flags_->noise_suppression.load(kRelaxed);
  if (on && !dn_active_) dn_skip_ = sink_.meter ? sink_.meter->frame.size() : 0;
  dn_active_ = on;
  return on;
}

void CaptureDsp::denoise_block(std::vector<int16_t>& block) {
  // The skip can span several blocks. With 200 to skip, a block that completes no frame leaves it
  // at 200, and a following 480 denoised samples lose their first 200 and send 280.
  const size_t skip = std::min(dn_skip_, dn_block_.size());
  dn_block_.erase(dn_block_.begin(), dn_block_.begin() + static_cast<ptrdiff_t>(skip));
  dn_skip_ -= skip;
  block.swap(dn_block_);
  dn_block_.clear();
}

// The order matters. denoise_switch must see the meter's unfinished frame before this block is fed
// to it, and quality_block must fill `dn_block_` before denoise_block takes it. Denoising implies
// the meter is on, since both depend on the same flags.
void CaptureDsp::process_block(std::vector<int16_t>& block, uint64_t lost_before) {
  if (!block.empty()) meter_block(block);
  if (echo_) echo_block(block, lost_before);
  const bool denoise = denoise_switch();
  if (meter_on_) quality_block(block, denoise);
  if (denoise) denoise_block(block);
  resampled_.clear();
  resampler_.process(block, resampled_);
  process_capture_chunk(sink_, resampled_);

  last_drop_report_.clear();
  uint64_t d = dropped_->load(kRelaxed);
  // Only the growth is reported: a count going from 10 to 13 logs 3, and blocks without new drops
  // log nothing.
  if (d != dropped_seen_) {
    uint64_t growth = d - dropped_seen_;
    dropped_seen_ = d;
    last_drop_report_ = fmt::format("[audio:{}] fila da captura cheia: {} blocos descartados", label_, growth);
    module_logger("audio::streams")->warn("{}", last_drop_report_);
  }
}

// Ends when the queue is closed and found empty. Being attached as a taker for the whole loop lets
// the other capture's chunks be held, and the detach sends what is left.
void CaptureDsp::run() {
  std::vector<int16_t> block;
  const std::shared_ptr<ChunkHold> carry = sink_.carry;
  if (carry) carry->attach_taker();
  uint64_t lost_before = 0;
  while (queue_->pop(block, lost_before)) {
    process_block(block, lost_before);
    // The call's chunk of this turn leaves with the microphone's.
    if (carry) carry->take();
  }
  if (carry) carry->detach_taker();
}

// ---------------------------------------------------------------------------

CapturePipeline& CapturePipeline::operator=(CapturePipeline&& o) noexcept {
  // This pipeline's own stream and thread are ended before its members are overwritten.
  if (this != &o) {
    close();
    format = std::move(o.format);
    stream = std::move(o.stream);
    counter = std::move(o.counter);
    rate = o.rate;
    channels = o.channels;
    xruns = std::move(o.xruns);
    xrun_log = o.xrun_log;
    queue = std::move(o.queue);
    dsp_thread = std::move(o.dsp_thread);
  }
  return *this;
}

CapturePipeline::~CapturePipeline() { close(); }

// The stream goes first so that the device stops feeding the queue. The queue must be closed
// before the join, or the thread would wait in pop for ever. A second call finds nothing left to
// do.
void CapturePipeline::close() {
  stream.reset();
  if (queue) queue->close();
  if (dsp_thread.joinable()) dsp_thread.join();
  queue.reset();
}

std::expected<CapturePipeline, std::string> open_capture_pipeline(AudioHost& host, const DevicePtr& device,
                                                                  const std::string& label, CaptureSink sink,
                                                                  CaptureFlagsHandle flags, EchoTapPtr tap) {
  if (!device) return std::unexpected("sem configuração de captura padrão: dispositivo ausente");
  auto cfg = device->default_input_config();
  if (!cfg) return std::unexpected(fmt::format("sem configuração de captura padrão: {}", cfg.error()));
  const uint32_t rate = std::max<uint32_t>(cfg->sample_rate, 1);
  const uint16_t channels = cfg->channels;

  // A block is one period of the device (about 20 ms); twice that leaves room
  // for a device that hands over more, and 16 spares cover a processing thread
  // that falls 300 ms behind before the callback has to allocate.
  const size_t block_samples = rate / 25 + 1;
  // At 20 ms a block, 512 places hold about ten seconds before blocks are refused.
  auto queue = std::make_shared<BlockQueue>(512, 16, block_samples);
  auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
  auto dsp =
      std::make_unique<CaptureDsp>(std::move(sink), rate, std::move(flags), std::move(tap), label, queue, dropped);

  CapturePipeline p;
  p.rate = rate;
  p.channels = channels;
  p.queue = queue;
  // Started before the stream, so the first block already has a consumer. The failure paths below
  // therefore close the pipeline to end this thread.
  auto dsp_thread = runtime::spawn_thread(fmt::format("vt-{}-dsp", label), [dsp = std::move(dsp)]() mutable {
    dsp->run();
    // The sink (and with it the lane sender) goes with the thread.
    dsp.reset();
  });
  if (!dsp_thread) return std::unexpected(fmt::format("thread de processamento da captura: {}", dsp_thread.error()));
  p.dsp_thread = std::move(*dsp_thread);

  const SampleFormat fmt_ = cfg->format;
  if (fmt_ != SampleFormat::F32 && fmt_ != SampleFormat::I16) {
    p.close();
    return std::unexpected(fmt::format("formato de amostra não suportado na captura: {}", sample_format_name(fmt_)));
  }
  p.format = std::string(sample_format_name(fmt_));

  // The callback only downmixes and queues, into storage that goes round
  // between it and the processing thread: no allocation, no wait.
  const unsigned ch = std::max<unsigned>(channels, 1);
  std::vector<int16_t> first_block;
  first_block.reserve(block_samples);
  auto data = [queue, dropped, ch, block = std::move(first_block)](InputBuffer buf) mutable {
    block.clear();
    if (auto* f = std::get_if<std::span<const float>>(&buf)) {
      // A trailing partial frame is cut off: 961 values on 2 channels are read as 960.
      downmix_f32_to_i16(f->first(f->size() - f->size() % ch), ch, block);
    } else if (auto* i = std::get_if<std::span<const int16_t>>(&buf)) {
      downmix_i16(i->first(i->size() - i->size() % ch), ch, block);
    }
    switch (queue->try_push(block)) {
      case BlockQueue::Push::Ok: break;
      // Only counted here; the processing thread writes the log line, which keeps logging out of
      // the callback.
      case BlockQueue::Push::Full: dropped->fetch_add(1, std::memory_order_relaxed); break;
      case BlockQueue::Push::Closed: break;
    }
  };
  StreamErrorContext ctx{label, nullptr, p.xruns};
  auto error = [ctx](const StreamError& e) { on_stream_error(ctx, e); };

  StreamConfig sc{channels, rate, fmt_};
  auto stream = host.build_input_stream(device, sc, data, error);
  if (!stream) {
    p.close();
    return std::unexpected(fmt::format("não foi possível abrir a captura: {}", stream.error()));
  }
  if (auto r = (*stream)->play(); !r) {
    // The pipeline does not own the stream yet, so it is released by hand to keep the order of
    // stream first, then queue and thread.
    stream->reset();
    p.close();
    return std::unexpected(fmt::format("não foi possível iniciar a captura: {}", r.error()));
  }
  p.stream = std::move(*stream);
  return p;
}

std::expected<CapturePipeline, std::string> open_capture_pipeline(const DevicePtr& device, const std::string& label,
                                                                  CaptureSink sink, CaptureFlagsHandle flags,
                                                                  EchoTapPtr tap) {
  return open_capture_pipeline(*audio_host(), device, label, std::move(sink), std::move(flags), std::move(tap));
}

}  // namespace velmora::audio
