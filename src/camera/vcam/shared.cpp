/*
 * Guards the camera record's status and face-frame queue, and holds the process's one record. A
 * status change is applied and compared under the status lock, then emitted as JSON when something
 * differs and an application handle is set. The record sits in a function-local static behind its
 * own mutex and is handed out as a shared pointer.
 */
#include "camera/vcam/shared.hpp"

#include "base/common/json.hpp"
#include "camera/vcam/device.hpp"
#include "camera/vcam/log.hpp"

#include <algorithm>
#include <chrono>

namespace velmora::vcam {

VcamShared::VcamShared(VcamStatus initial, const AppHandleCell& app) : status_(std::move(initial)), app_(app) {}

VcamStatus VcamShared::status_snapshot() const {
  std::lock_guard lock(status_mu_);
  return status_;
}

// `change` runs with the status lock held and that mutex is not recursive, so it must not call
// status_snapshot or update_status on this record.
void VcamShared::update_status(const std::function<void(VcamStatus&)>& change) {
  bool changed = false;
  {
    std::lock_guard lock(status_mu_);
    const VcamStatus old = status_;
    change(status_);
    if (old.state != status_.state || old.error != status_.error) {
      auto l = log();
      if (l->should_log(spdlog::level::info))
        l->info("[vcam] {} -> {} {}", state_log_name(old.state), state_log_name(status_.state),
                error_debug(status_.error));
    }
    changed = vcam_status_changed(old, status_);
  }
  if (!changed) return;
  AppHandle* app = app_.get();
  if (!app) return;  // the next change after start-up emits the then-current status
  // The lock was released after the comparison, so status_ may be newer than this call's change;
  // views then get the latest value.
  std::lock_guard lock(status_mu_);
  emit_vcam_status(*app, status_);
}

void VcamShared::note_face_state(FaceState face, FaceVideo video) {
  if (face != FaceState::Live) face_frames.with([](std::deque<TimedFrame>& q) { q.clear(); });
  update_status([&](VcamStatus& s) {
    s.face = face;
    s.face_video = video;
  });
}

void VcamShared::push_face_frame(Frame frame, std::int64_t time) {
  face_frames.with([&](std::deque<TimedFrame>& q) {
    // Queued times 10, 20, 20, 30: a new 20 lands just before the 30. In a full queue, a frame
    // earlier than all others is dropped at once.
    auto at =
        std::upper_bound(q.begin(), q.end(), time, [](std::int64_t t, const TimedFrame& e) { return t < e.time; });
    q.insert(at, TimedFrame{time, std::move(frame)});
    while (q.size() > kMaxFaceFrames) q.pop_front();
  });
}

void emit_vcam_status(AppHandle& app, const VcamStatus& s) {
  try {
    app.emit("vcam-status", write_vcam_status(s));
  } catch (...) {
    // A view that cannot be reached misses this status; the next change reaches it.
  }
}

namespace {
std::mutex& state_mu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<VcamShared>& state_slot() {
  static std::shared_ptr<VcamShared> slot;
  return slot;
}
}  // namespace

std::shared_ptr<VcamShared> init_vcam_state() {
  std::lock_guard lock(state_mu());
  auto& slot = state_slot();
  // The probe runs under the mutex, so other first callers wait; if it throws, the slot stays
  // empty and a later call tries again.
  if (!slot) slot = std::make_shared<VcamShared>(detect_vcam_support(Prefs{}));
  return slot;
}

std::shared_ptr<VcamShared> existing_vcam_state() {
  std::lock_guard lock(state_mu());
  return state_slot();
}

VcamStatus vcam_state() { return init_vcam_state()->status_snapshot(); }

void stop_vcam() {
  if (auto s = existing_vcam_state()) s->stop.store(true);
}

std::int64_t vcam_clock_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace velmora::vcam
