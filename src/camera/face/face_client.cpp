/*
 * Holds the voice of translated sentences until their video arrives, then times both together.
 * Voice enters through push_lane_voice, which queues a copy for the server and holds or releases
 * the sound; frames enter through on_face_frame, which fixes a lane's release time; face_sync_step
 * frees what is due or overdue. These functions only change FaceSync and its pending batch, under
 * mu. FaceClient::flush then carries the batch to the sender, the playback queues and the status
 * callback, so a change to the lanes must be followed by a flush or its output stays queued.
 */
#include "camera/face/face_client.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace velmora::face {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Saturates because a deadline that wrapped past zero would look long overdue and release the
// voice at once.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// A lane's audio position as sent to the server: whole milliseconds, never
// wrapping past the 32-bit field.
std::uint32_t position_ms(double ms) {
  // Written as a negated comparison so that NaN also gives 0; converting NaN or an out-of-range
  // double to an integer is undefined.
  if (!(ms > 0.0)) return 0;
  if (ms >= static_cast<double>(kU32Max)) return kU32Max;
  return static_cast<std::uint32_t>(ms);
}

std::int64_t to_i64_clamped(__int128 v) {
  if (v > kI64Max) return kI64Max;
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

void move_held(FaceLane& l, FaceBatch& b) {
  b.released.insert(b.released.end(), l.held.begin(), l.held.end());
  l.held.clear();
}

// Needs at least one value, as tmp[0] would otherwise be read unset. An even count gives the upper
// middle: 100 and 300 yield 300. Sorting a copy keeps the deque in arrival order, which the
// dropping of old values relies on.
std::uint32_t median_latency(const std::deque<std::uint32_t>& v) {
  std::uint32_t tmp[FaceSync::kMaxLatencies + 1];
  std::size_t n = std::min(v.size(), std::size(tmp));
  std::copy_n(v.begin(), n, tmp);
  std::sort(tmp, tmp + n);
  return tmp[n / 2];
}

void put_be16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v & 0xFF));
}
void put_be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::uint64_t face_now_ms() {
  // The static is initialised once, even when several threads make the first call together.
  static const auto start = std::chrono::steady_clock::now();
  auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

const char* face_state_log_name(FaceState s) {
  switch (s) {
    case FaceState::Off: return "Off";
    case FaceState::Starting: return "Starting";
    case FaceState::Live: return "Live";
    case FaceState::Busy: return "Busy";
    case FaceState::Error: return "Error";
  }
  return "Off";
}

FaceMessage lane_item_message(const FaceLaneItem& item) {
  switch (item.kind) {
    case FaceLaneItem::Kind::LaneStart: return {false, fmt::format(R"({{"type":"lane_start","seq":{}}})", item.number)};
    case FaceLaneItem::Kind::LaneEnd:
      return {false, item.cancel ? fmt::format(R"({{"type":"lane_end","seq":{},"cancel":true}})", item.number)
                                 : fmt::format(R"({{"type":"lane_end","seq":{}}})", item.number)};
    case FaceLaneItem::Kind::LaneAudio: {
      FaceMessage m{true, {}};
      m.data.reserve(8 + item.pcm.size());
      m.data.append("VF");
      // Lane 65537 is sent as 1 here, while the JSON messages carry the full number.
      put_be16(m.data, static_cast<std::uint16_t>(item.number & 0xFFFF));
      put_be32(m.data, item.offset_ms);
      m.data.append(reinterpret_cast<const char*>(item.pcm.data()), item.pcm.size());
      return m;
    }
  }
  return {};
}

// ---- lane bookkeeping ----------------------------------------------------------

void end_newest_face_lane(FaceSync& s) {
  if (s.lanes.empty()) return;
  FaceLane& l = s.lanes.back();
  // A lane that has had its normal end may still hold voice for its first frame, so it is left to
  // wait.
  if (l.ended) return;
  if (!l.released || !l.held.empty()) {
    s.pending.items.push_back(FaceLaneItem::end(l.number, true));
    move_held(l, s.pending);
  }
  l.no_hold = true;
  l.ended = true;
  l.released = true;
}

void cancel_face_lanes(FaceSync& s) {
  // Older lanes count too: one that has had its end may still be waiting for
  // its first video frame with its voice held. An older one that holds nothing
  // has nothing left to render or play.
  for (auto& l : s.lanes) {
    const bool newest = &l == &s.lanes.back();
    if (!l.held.empty() || (newest && !l.released)) {
      s.pending.items.push_back(FaceLaneItem::end(l.number, true));
      move_held(l, s.pending);
    }
    l.no_hold = true;
    l.ended = true;
    l.released = true;
  }
}

FaceLane& open_face_lane(FaceSync& s) {
  // The number after the largest is 1, because on_face_frame takes 0 to mean an idle frame.
  const std::uint32_t n = s.counter == kU32Max ? 1 : s.counter + 1;
  s.counter = n;
  FaceLane l;
  l.number = n;
  // Fixed when the lane opens: a lane opened during fallback is not held, even if an on-time frame
  // ends the fallback while it is speaking.
  l.no_hold = s.fallback;
  s.lanes.push_back(std::move(l));
  while (s.lanes.size() > FaceSync::kMaxLanes) s.lanes.pop_front();
  s.pending.items.push_back(FaceLaneItem::start(n));
  return s.lanes.back();
}

void push_lane_voice(FaceSync& s, std::span<const std::uint8_t> pcm, std::uint64_t now) {
  // Whole samples only: an odd byte kept here would shift every later sample of
  // the held and released voice by one byte.
  pcm = pcm.first(pcm.size() & ~std::size_t{1});
  // With no lane there is nothing to match the voice to, so it is played without an item for the
  // server.
  if (s.lanes.empty()) {
    s.pending.released.insert(s.pending.released.end(), pcm.begin(), pcm.end());
    return;
  }
  FaceLane& l = s.lanes.back();
  if (!l.voice_started) {
    l.voice_started = true;
    l.voice_start = now;
  }
  // Uses sent_ms before it grows, so the item carries the start of this chunk. At 32 bytes per
  // millisecond, a first chunk of 640 bytes goes out at 0 and the next at 20.
  s.pending.items.push_back(FaceLaneItem::audio(l.number, position_ms(l.sent_ms), pcm));
  l.sent_ms += static_cast<double>(pcm.size()) * 0.03125;
  if (l.released || l.no_hold) {
    // Marks an unheld lane as released too, so that face_sync_step passes over it and does not
    // report it late.
    l.released = true;
    s.pending.released.insert(s.pending.released.end(), pcm.begin(), pcm.end());
  } else {
    l.held.insert(l.held.end(), pcm.begin(), pcm.end());
  }
  face_sync_step(s, now);
}

void end_face_lane(FaceSync& s, std::uint64_t now) {
  if (s.lanes.empty()) return;
  FaceLane& l = s.lanes.back();
  s.pending.items.push_back(FaceLaneItem::end(l.number, false));
  l.ended = true;
  // Voice already held is not let go by the end of the sentence; it still waits for its frame or
  // for the time limit.
  if (!l.voice_started) l.no_hold = true;
  face_sync_step(s, now);
}

void face_sync_step(FaceSync& s, std::uint64_t now) {
  bool any_late = false;
  std::uint32_t late_number = 0;
  for (auto& l : s.lanes) {
    if (!l.voice_started || l.released) continue;
    // Once a frame has fixed release_at, that time alone counts and the lane can no longer become
    // late.
    if (l.scheduled) {
      if (now >= l.release_at) {
        l.released = true;
        move_held(l, s.pending);
      }
    } else if (now >= add_sat(l.voice_start, s.max_wait_ms)) {
      // Setting scheduled as well keeps a first frame that arrives afterwards from fixing a second
      // release time.
      l.released = l.late = l.scheduled = true;
      l.release_at = now;
      move_held(l, s.pending);
      any_late = true;
      late_number = l.number;
    }
  }
  if (!any_late) return;
  // Lanes that run late in the same step share one event, under the newest one's number, and raise
  // late_count once.
  s.pending.events.push_back({FaceSyncEvent::Kind::Late, late_number, 0});
  if (s.late_count < kU32Max) ++s.late_count;
  if (s.late_count >= 3 && !s.fallback) {
    s.fallback = true;
    s.pending.events.push_back({FaceSyncEvent::Kind::Fallback, 0, 0});
  }
}

FrameDecision on_face_frame(FaceSync& s, std::uint32_t number, std::uint32_t offset, std::uint64_t now) {
  // Idle frames belong to no voice, so they are shown at once, except during fallback.
  if (number == 0) return {!s.fallback, to_i64_clamped(now)};
  // Taken before this lane's own latency is added, so a lane is timed by earlier ones, or by the
  // server's figure when there are none yet.
  const std::uint32_t m = s.latencies.empty() ? s.lat_ms : median_latency(s.latencies);
  // The sum is made in 128 bits because offset_ms may be negative or large. A negative result
  // means no hold, and max_wait_ms caps the rest.
  const __int128 d_raw = static_cast<__int128>(m) + s.offset_ms;
  const std::uint64_t hold =
      d_raw < 0 ? 0 : static_cast<std::uint64_t>(std::min<__int128>(d_raw, static_cast<__int128>(s.max_wait_ms)));

  auto it = std::find_if(s.lanes.begin(), s.lanes.end(), [&](const FaceLane& l) { return l.number == number; });
  if (it == s.lanes.end()) return {};
  FaceLane& l = *it;
  // Only a lane's first frame sets the schedule and counts as a latency; later frames reuse
  // release_at.
  if (!l.frame_seen) {
    l.frame_seen = true;
    if (l.voice_started) {
      const std::uint64_t waited = now > l.voice_start ? now - l.voice_start : 0;
      const std::uint32_t lat = waited > kU32Max ? kU32Max : static_cast<std::uint32_t>(waited);
      if (!l.scheduled && lat <= s.max_wait_ms && !l.no_hold) {
        l.scheduled = true;
        // With voice_start 1000, a median of 400 and an offset of 50, a first frame at 1300 gives
        // a release at 1450. A first frame at 1500 gives 1500, as the release cannot lie in the
        // past.
        l.release_at = std::max(add_sat(l.voice_start, hold), now);
      }
      s.latencies.push_back(lat);
      while (s.latencies.size() > FaceSync::kMaxLatencies) s.latencies.pop_front();
      if (lat <= s.max_wait_ms && !l.late) {
        s.late_count = 0;
        s.pending.events.push_back({FaceSyncEvent::Kind::OnTime, number, lat});
        // One on-time frame ends the fallback, although a lane opened without holding still gets
        // no video itself; the lanes opened after it are held again.
        if (s.fallback) {
          s.fallback = false;
          s.pending.events.push_back({FaceSyncEvent::Kind::BackOnTime, 0, 0});
        }
      }
    }
  }
  // Runs before the decision so that a release time equal to now lets the voice go in this same
  // call.
  face_sync_step(s, now);
  if (l.late || l.no_hold || s.fallback || !l.scheduled) return {};
  // Continuing the example above, the frame 40 ms into the voice is shown at 1450 + 50 + 40 =
  // 1540.
  const __int128 t = static_cast<__int128>(l.release_at) + s.offset_ms + offset;
  return {true, t < 0 ? 0 : to_i64_clamped(t)};
}

void drain_lane_queue(FaceSync& s) {
  // Goes from the oldest lane to the newest, so the freed voice plays in sentence order.
  for (auto& l : s.lanes) {
    l.no_hold = true;
    l.released = true;
    move_held(l, s.pending);
  }
}

// ---- the client ------------------------------------------------------------

FaceClient::FaceClient(FaceClock clock, FaceStateCallback on_state)
    : clock_(clock ? std::move(clock) : FaceClock(face_now_ms)), on_state_(std::move(on_state)) {}

void FaceClient::set_sinks(std::vector<audio::QueuePtr> sinks) {
  std::lock_guard lock(sinks_mu_);
  sinks_.swap(sinks);
}

std::vector<audio::QueuePtr> FaceClient::sinks() {
  std::lock_guard lock(sinks_mu_);
  return sinks_;
}

void FaceClient::go_live(const FaceReady& ready, FaceItemSink sink) {
  {
    std::lock_guard lock(mu);
    drain_lane_queue(sync);
    // Items not yet sent name lanes of the previous link: the new one never
    // heard of them. Their voice still plays.
    sync.pending.items.clear();
    // Only released voice and events are carried over; the fresh FaceSync also restarts lane
    // numbers at 1 and forgets the latencies of the previous link.
    FaceBatch keep = std::move(sync.pending);
    sync = FaceSync{};
    sync.offset_ms = ready.offset_ms;
    sync.lat_ms = ready.lat_ms;
    sync.max_wait_ms = ready.max_wait_ms;
    sync.pending = std::move(keep);
  }
  in_sentence.store(false, std::memory_order_release);
  flush();
  // Declared outside the lock's scope so that the previous sink is destroyed after sender_mu_ is
  // let go.
  FaceItemSink old;
  {
    std::lock_guard lock(sender_mu_);
    old = std::exchange(sender_, std::move(sink));
  }
  // Set only once the sink is in place, so that a lane started on seeing it has somewhere to send
  // its items.
  active.store(true, std::memory_order_release);
  set_face_state(FaceState::Live);
}

void FaceClient::end_live() {
  // Cleared first, then the sink is removed, and only then is the voice drained, so the flush
  // below plays it while any leftover items are dropped.
  active.store(false, std::memory_order_release);
  FaceItemSink old;
  {
    std::lock_guard lock(sender_mu_);
    old = std::exchange(sender_, nullptr);
  }
  {
    std::lock_guard lock(mu);
    drain_lane_queue(sync);
  }
  in_sentence.store(false, std::memory_order_release);
  flush();
}

void FaceClient::set_frame_sink(FrameSink sink) {
  std::lock_guard lock(frame_mu_);
  frame_sink_ = std::move(sink);
}

void FaceClient::show_frame(vcam::Frame frame, std::int64_t at_ms) {
  std::lock_guard lock(frame_mu_);
  if (frame_sink_) frame_sink_(std::move(frame), at_ms);
}

std::uint64_t FaceClient::next_task() {
  std::lock_guard lock(owner_mu_);
  return ++owner_;
}

FaceState FaceClient::face_state() {
  std::lock_guard lock(status_mu_);
  return state_;
}

FaceVideo FaceClient::face_video() {
  std::lock_guard lock(status_mu_);
  return video_;
}

void FaceClient::set_face_state(FaceState s) {
  FaceVideo v;
  {
    std::lock_guard lock(status_mu_);
    if (state_ == s) return;
    state_ = s;
    // Lateness has a meaning only during a live session, so leaving Live resets it; the callback
    // gets the copy made under the lock.
    if (s != FaceState::Live) video_ = FaceVideo::Ok;
    v = video_;
  }
  spdlog::info("[face] {}", face_state_log_name(s));
  // Called after status_mu_ is released, so the callback may read face_state() or face_video()
  // without locking itself out.
  if (on_state_) on_state_(s, v);
}

void FaceClient::set_face_video(FaceVideo v) {
  FaceState s;
  {
    std::lock_guard lock(status_mu_);
    if (video_ == v) return;
    video_ = v;
    s = state_;
  }
  if (on_state_) on_state_(s, v);
}

void FaceClient::flush() {
  // Taken before mu: otherwise two threads could take batches in one order and deliver them in the
  // other.
  std::lock_guard delivering(flush_mu_);
  {
    std::lock_guard lock(mu);
    if (sync.pending.empty()) return;
    // out_ is empty here; swapping hands its kept capacity back to the lanes.
    std::swap(out_.items, sync.pending.items);
    std::swap(out_.released, sync.pending.released);
    std::swap(out_.events, sync.pending.events);
  }
  if (!out_.items.empty()) {
    std::lock_guard lock(sender_mu_);
    if (sender_) sender_(std::move(out_.items));
    out_.items.clear();
  }
  if (!out_.released.empty()) {
    // Each pair of bytes becomes one sample, low byte first: 34 12 gives 0x1234. push_lane_voice
    // lets only even lengths in, so the pairs stay aligned across chunks.
    samples_.resize(out_.released.size() / 2);
    for (std::size_t i = 0; i < samples_.size(); ++i)
      samples_[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(out_.released[2 * i]) |
                                              (static_cast<std::uint16_t>(out_.released[2 * i + 1]) << 8));
    out_.released.clear();
    std::lock_guard lock(sinks_mu_);
    for (auto& q : sinks_)
      if (q) audio::append_samples(*q, samples_);
  }
  for (const auto& e : out_.events) {
    switch (e.kind) {
      case FaceSyncEvent::Kind::OnTime:
        spdlog::info("[face] sentence {}: voice -> mouth {} ms", e.number, e.ms);
        // The status callback may run from here with flush_mu_ still held, so it must not call
        // flush() on this client.
        set_face_video(FaceVideo::Ok);
        break;
      case FaceSyncEvent::Kind::Late:
        spdlog::warn("[face] sentence {}: no frame in time, voice went alone", e.number);
        set_face_video(FaceVideo::Late);
        break;
      case FaceSyncEvent::Kind::Fallback:
        spdlog::warn("[face] 3 late sentences: only the loop until one is on time");
        set_face_video(FaceVideo::Fallback);
        break;
      case FaceSyncEvent::Kind::BackOnTime: set_face_video(FaceVideo::Ok); break;
    }
  }
  out_.events.clear();
}

void flush_face_lanes(FaceClient& c) { c.flush(); }

// Voice and frames also run the sync step, but when neither arrives only this call notices that a
// release time or the waiting limit has passed.
void face_tick(FaceClient& c) {
  {
    std::lock_guard lock(c.mu);
    face_sync_step(c.sync, c.now());
  }
  c.flush();
}

FrameDecision face_frame(FaceClient& c, std::uint32_t number, std::uint32_t offset) {
  FrameDecision d;
  {
    std::lock_guard lock(c.mu);
    d = on_face_frame(c.sync, number, offset, c.now());
  }
  // The flush comes before the return, so voice released by this frame is already queued when the
  // caller gets the display time.
  c.flush();
  return d;
}

}  // namespace velmora::face
