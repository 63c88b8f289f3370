#pragma once
// The one camera record of the process. Every camera actor (the camera commands,
// the installation task, the producer thread "vcam", the face-render client and
// the bank-avatar loader) holds a shared reference to it. Each part has its own
// short lock; two are only ever nested own-avatar slot first, bank-avatar slot
// second, and nothing takes the prefs lock while holding the status lock.
#include "base/common/app_handle.hpp"
#include "camera/vcam/app_cell.hpp"
#include "camera/vcam/frame.hpp"
#include "camera/vcam/prefs.hpp"
#include "camera/vcam/status.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::vcam {

// A downloaded avatar video played in a loop (defined with the avatar loader).
struct AvatarLoop;

// An image drawn over the camera picture.
struct VcamOverlay {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, RGBA order
  std::uint32_t width = 0;         // 1 to 1200
  std::uint32_t height = 0;        // 1 to 200
};

// An avatar frame of the face-render server with its display time on vcam_clock_ms.
struct TimedFrame {
  std::int64_t time = 0;
  Frame frame;
};

// A positioned image drawn over the picture at its (wall-clock, Unix ms) time.
struct Patch {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t time = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// At most this many face frames wait for their time; the earliest go first.
inline constexpr std::size_t kMaxFaceFrames = 24;

// A value behind its own lock.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : v_(std::move(v)) {}
  T get() const {
    std::lock_guard lock(mu_);
    return v_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    v_ = std::move(v);
  }
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return f(v_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mu_);
    return f(v_);
  }

 private:
  mutable std::mutex mu_;
  T v_{};
};

class VcamShared {
 public:
  // `app` is the cell through which status changes are emitted.
  explicit VcamShared(VcamStatus initial, const AppHandleCell& app = vcam_app_handle());
  VcamShared(const VcamShared&) = delete;
  VcamShared& operator=(const VcamShared&) = delete;

  Locked<std::vector<std::uint8_t>> preview;  // latest 320 x 180 RGBA preview
  Locked<std::optional<std::string>> bank_avatar_key;
  Locked<std::shared_ptr<AvatarLoop>> own_avatar;  // nothing of this system fills it
  Locked<std::shared_ptr<AvatarLoop>> bank_avatar;
  Locked<std::shared_ptr<const VcamOverlay>> overlay;
  Locked<Prefs> prefs;
  Locked<std::deque<TimedFrame>> face_frames;  // ordered by time, at most kMaxFaceFrames
  Locked<std::deque<Patch>> patches;           // nothing of this system adds any

  std::atomic<std::uint64_t> generation{1};  // the producer re-reads the avatar slots when it moves
  std::atomic<std::uint32_t> delay_target_ms{0};
  std::atomic<bool> reprobe{false};        // taken with an exchange by the producer
  std::atomic<bool> prefs_touched{false};  // a camera command changed the preferences
  std::atomic<bool> stop{false};           // the process exits: the producer ends

  // A copy of the status taken under its lock.
  VcamStatus status_snapshot() const;

  // The only way the status changes. Applies `change` under the status lock; logs
  // "[vcam] {old} -> {new} {error}" when the state or the error changed; when any
  // field changed and the application handle is there, emits "vcam-status" with
  // the new status (still under the lock, so views receive changes in order).
  void update_status(const std::function<void(VcamStatus&)>& change);

  // The face-render client reports its link state and the timeliness of its video.
  // Any state but live drops the queued face frames first.
  void note_face_state(FaceState face, FaceVideo video);

  // Queues a face frame by its display time (equal times keep their arrival
  // order); the earliest are dropped beyond kMaxFaceFrames.
  void push_face_frame(Frame frame, std::int64_t time);

  AppHandle* app() const { return app_.get(); }

 private:
  mutable std::mutex status_mu_;
  VcamStatus status_;
  const AppHandleCell& app_;
};

// Sends "vcam-status" with the status to every view; a failing emission is dropped.
void emit_vcam_status(AppHandle& app, const VcamStatus& s);

inline VcamStatus vcam_status_snapshot(const VcamShared& s) { return s.status_snapshot(); }
inline void update_vcam_status(VcamShared& s, const std::function<void(VcamStatus&)>& change) {
  s.update_status(change);
}

// The process's record, created on first use (exactly once, even when several
// threads come first at the same time) with the status of a fresh device probe
// for the default preferences.
std::shared_ptr<VcamShared> init_vcam_state();
// The process's record when it was created; never creates it.
std::shared_ptr<VcamShared> existing_vcam_state();
// The status of the process's record (created on first use).
VcamStatus vcam_state();

// The exit path: tells the producer to end when the record exists. Never creates
// the record and does not wait for the producer.
void stop_vcam();

// Milliseconds on the monotonic clock since an instant taken at the first call;
// face frames are stamped with it and the producer compares against it.
std::int64_t vcam_clock_ms();

}  // namespace velmora::vcam
