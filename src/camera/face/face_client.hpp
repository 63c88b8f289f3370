#pragma once
// The avatar's face client as the translation lanes meet it: the lip-sync lanes
// (one per translated sentence) that forward the voice to the face-render server
// and hold it back until the avatar's video of that sentence comes back, then
// release it to the playback queues so that mouth and voice meet.
//
// Everything about the lanes lives in `FaceSync`, guarded by the client's face
// lock (`FaceClient::mu`). Operations change it under that lock and only queue
// what has to happen (items for the server, voice to play, timeliness events) in
// `FaceSync::pending`; `flush_face_lanes` delivers that after the lock is let go,
// so neither the network nor the playback queues are ever touched under it.
#include "audio/contract/playback_queue.hpp"
#include "camera/vcam/frame.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::face {

// Milliseconds since an instant taken at the first call (a steady clock). The
// camera side gives its own process clock instead, so display times match it.
std::uint64_t face_now_ms();
using FaceClock = std::function<std::uint64_t()>;

enum class FaceState { Off = 0, Starting = 1, Live = 2, Busy = 3, Error = 4 };
enum class FaceVideo { Ok = 0, Late = 1, Fallback = 2 };
// Same values as the camera status's enumerations (which own the JSON names).
const char* face_state_log_name(FaceState s);  // "Off", "Starting", ...

// What goes to the face-render server about a lane.
struct FaceLaneItem {
  enum class Kind { LaneStart, LaneEnd, LaneAudio };
  Kind kind = Kind::LaneStart;
  std::uint32_t number = 0;       // the full lane number (audio frames carry its low 16 bits)
  bool cancel = false;            // LaneEnd only
  std::uint32_t offset_ms = 0;    // LaneAudio: where these samples start in the lane's voice
  std::vector<std::uint8_t> pcm;  // LaneAudio: 16-bit little-endian mono at 16 kHz

  static FaceLaneItem start(std::uint32_t n) { return {Kind::LaneStart, n, false, 0, {}}; }
  static FaceLaneItem end(std::uint32_t n, bool cancel) { return {Kind::LaneEnd, n, cancel, 0, {}}; }
  static FaceLaneItem audio(std::uint32_t n, std::uint32_t offset, std::span<const std::uint8_t> pcm) {
    return {Kind::LaneAudio, n, false, offset, std::vector<std::uint8_t>(pcm.begin(), pcm.end())};
  }
  bool operator==(const FaceLaneItem&) const = default;
};

// One WebSocket message of the face connection: a JSON text or a binary frame.
struct FaceMessage {
  bool binary = false;
  std::string data;
  bool operator==(const FaceMessage&) const = default;
};
// {"type":"lane_start","seq":n}, {"type":"lane_end","seq":n[,"cancel":true]}, or
// the binary "VF" frame: "VF", lane number low 16 bits (big-endian), offset ms
// (32-bit big-endian), PCM.
FaceMessage lane_item_message(const FaceLaneItem& item);

// How timely the video of the sentences is; each sets the camera's faceVideo.
struct FaceSyncEvent {
  enum class Kind { OnTime, Late, Fallback, BackOnTime };
  Kind kind = Kind::OnTime;
  std::uint32_t number = 0;  // OnTime, Late
  std::uint32_t ms = 0;      // OnTime: voice -> first frame
  bool operator==(const FaceSyncEvent&) const = default;
};

// What the lanes produced under the lock and still has to be delivered.
struct FaceBatch {
  std::vector<FaceLaneItem> items;
  std::vector<std::uint8_t> released;  // voice to play now
  std::vector<FaceSyncEvent> events;
  bool empty() const { return items.empty() && released.empty() && events.empty(); }
};

// One lip-sync lane: a sentence of the translated voice.
struct FaceLane {
  std::uint32_t number = 0;       // never 0
  bool voice_started = false;     // voice_start is valid
  std::uint64_t voice_start = 0;  // first-audio time, on the client's clock
  bool scheduled = false;         // release_at is fixed
  std::uint64_t release_at = 0;
  std::vector<std::uint8_t> held;  // voice held back for the video
  double sent_ms = 0.0;            // audio position: bytes forwarded / 32
  bool released = false;           // its voice now flows without holding
  bool late = false;               // released without video
  bool frame_seen = false;
  bool no_hold = false;  // never held: fallback at its start, ended before audio, or cancelled
  bool ended = false;
};

struct FaceSync {
  static constexpr std::size_t kMaxLanes = 4;
  static constexpr std::size_t kMaxLatencies = 9;
  std::deque<FaceLane> lanes;           // oldest first
  std::deque<std::uint32_t> latencies;  // first-frame latencies, newest last
  std::int64_t offset_ms = 0;
  std::uint32_t lat_ms = 600;
  std::uint32_t max_wait_ms = 600;
  std::uint32_t counter = 0;  // number of the last lane opened
  std::uint32_t late_count = 0;
  bool fallback = false;
  FaceBatch pending;
};

// The face server's figures from its "ready" answer.
struct FaceReady {
  std::int64_t offset_ms = 0;
  std::uint32_t lat_ms = 600;
  std::uint32_t max_wait_ms = 600;
};

// ---- lane bookkeeping; the caller holds the face lock ------------------------

// Ends the newest lane as cancelled when it is not ended yet; when it had not
// started playing or still held voice, queues its cancelling "lane_end" and
// moves that voice out for playback.
void end_newest_face_lane(FaceSync& s);
// The lanes' playback queues are about to be emptied (a new session starts):
// every kept lane that still holds voice, and the newest when it has not
// started playing, gets its cancelling "lane_end" and lets its voice go now, so that no later sync step
// plays the old session's voice into the emptied queues. Every lane ends.
void cancel_face_lanes(FaceSync& s);
// Opens the next lane (the counter skips 0 when it wraps), keeps the newest 4
// and queues its "lane_start". The caller ends the previous one first.
FaceLane& open_face_lane(FaceSync& s);
// A chunk of voice for the newest lane: forwarded with its position, held or
// played, then a sync step. Without any lane the voice plays at once.
void push_lane_voice(FaceSync& s, std::span<const std::uint8_t> pcm, std::uint64_t now);
// The sentence's end: "lane_end" (not cancelled), ended, no hold when it never
// had voice, then a sync step. Nothing without a lane.
void end_face_lane(FaceSync& s, std::uint64_t now);
// Releases held voice whose time has come: at the time a first frame fixed, or
// alone (late) once max_wait_ms have passed since its first voice.
void face_sync_step(FaceSync& s, std::uint64_t now);

struct FrameDecision {
  bool show = false;
  std::int64_t at_ms = 0;  // display time on the client's clock
};
// A video frame of lane `number` (0: idle) at `offset` ms into its voice.
FrameDecision on_face_frame(FaceSync& s, std::uint32_t number, std::uint32_t offset, std::uint64_t now);
// Every lane lets go: nothing is held any more.
void drain_lane_queue(FaceSync& s);

// ---- the client ------------------------------------------------------------

// The engine's session link for the face client: the web application's base
// address, the access-token provider, the language the avatar speaks and the
// run's queues its voice plays on.
struct FaceSessionInfo {
  std::string base_url;
  std::function<std::string()> token;
  std::string target_lang;
  audio::QueuePtr voice, monitor;
};

// Receives the lane items for the face connection, in order. Called with the
// client's delivery locks held: it only queues (never blocks, never calls back
// into the client).
using FaceItemSink = std::function<void(std::vector<FaceLaneItem>&&)>;
using FaceStateCallback = std::function<void(FaceState, FaceVideo)>;

class FaceClient {
 public:
  explicit FaceClient(FaceClock clock = face_now_ms, FaceStateCallback on_state = {});
  FaceClient(const FaceClient&) = delete;
  FaceClient& operator=(const FaceClient&) = delete;

  std::uint64_t now() const { return clock_(); }

  // The face lock and the lanes it guards.
  std::mutex mu;
  FaceSync sync;
  // The face session is live: lip sync can start.
  std::atomic<bool> active{false};
  // A lane is open between "audio_start" and "audio_end".
  std::atomic<bool> in_sentence{false};

  // Where released voice plays (the run's voice and monitor queues).
  void set_sinks(std::vector<audio::QueuePtr> sinks);
  std::vector<audio::QueuePtr> sinks();

  // The face connection went live with these figures: whatever was held is let
  // go, the lanes start afresh, items go to `sink` from now on.
  void go_live(const FaceReady& ready, FaceItemSink sink);
  // Live ends: no more items are sent, every held voice plays at once.
  void end_live();

  // Decoded avatar frames with their display time on the client's clock go
  // here (the camera's face-frame queue).
  using FrameSink = std::function<void(vcam::Frame, std::int64_t)>;
  void set_frame_sink(FrameSink sink);
  void show_frame(vcam::Frame frame, std::int64_t at_ms);

  // Each client task started gets the next number; only the task holding the
  // current number may act on the record (go live, end live, report its state,
  // show frames), so a stopped task's late reports cannot land after a newer
  // start. `as_task` runs `f` under the owner lock when `task` is current.
  std::uint64_t next_task();
  template <class F>
  bool as_task(std::uint64_t task, F&& f) {
    std::lock_guard lock(owner_mu_);
    if (task != owner_) return false;
    f();
    return true;
  }

  FaceState face_state();
  FaceVideo face_video();
  // Unchanged values do nothing; a change is logged (state only) and reported.
  void set_face_state(FaceState s);
  void set_face_video(FaceVideo v);

  // Delivery of what the lanes queued; see flush_face_lanes.
  void flush();

 private:
  FaceClock clock_;
  FaceStateCallback on_state_;

  // Held while a batch is delivered, so batches reach the connection and the
  // playback queues in the order they were taken. Order: flush_mu_, then mu
  // (briefly), then sender_mu_ / sinks_mu_ / status_mu_ one at a time.
  std::mutex flush_mu_;
  FaceBatch out_;  // reused under flush_mu_ so steady delivery does not allocate
  std::vector<std::int16_t> samples_;

  std::mutex sender_mu_;
  FaceItemSink sender_;
  std::mutex sinks_mu_;
  std::vector<audio::QueuePtr> sinks_;
  std::mutex frame_mu_;
  FrameSink frame_sink_;
  // Taken before any other lock of the client; never while the face lock is held.
  std::mutex owner_mu_;
  std::uint64_t owner_ = 0;
  std::mutex status_mu_;
  FaceState state_ = FaceState::Off;
  FaceVideo video_ = FaceVideo::Ok;
};

// Takes the queued lane items under the face lock and hands them to the face
// connection (dropped while none is live); released voice goes to the sinks and
// the timeliness events to faceVideo.
void flush_face_lanes(FaceClient& c);
// The face connection's periodic sync step (lock, step, flush).
void face_tick(FaceClient& c);
// A video frame from the face server (lock, decide, flush).
FrameDecision face_frame(FaceClient& c, std::uint32_t number, std::uint32_t offset);

}  // namespace velmora::face
