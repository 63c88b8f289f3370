// The one update procedure of the camera status (its log record and its
// "vcam-status" event), the face-state callback and the face-frame queue.
#include "base/common/json.hpp"
#include "log_capture.hpp"
#include "support/app/recording_app.hpp"
#include "camera/vcam/shared.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace velmora::vcam {
namespace {

using velmora::test::RecordingApp;
using velmora::vcam::test::LogCapture;

// The starting point for these tests: an installed camera in state Off, so the expected records
// begin with "Off ->" and the first change of state is easy to see.
VcamStatus installed_off() {
  VcamStatus s;
  s.supported = true;
  s.installed = true;
  s.state = VcamState::Off;
  return s;
}

// The handle is set before the shared record exists, so even the first update can emit. Each test
// makes its own fixture and starts without events or records.
struct Fixture {
  RecordingApp app;
  AppHandleCell cell;
  std::shared_ptr<VcamShared> shared;
  LogCapture logs;
  Fixture() {
    cell.set(app);
    shared = std::make_shared<VcamShared>(installed_off(), cell);
  }
  std::vector<std::string> transitions() const { return logs.lines_starting("[vcam] "); }
};

// Two rules are checked side by side. An event goes out when any field of the status changes, but
// a transition record is written only when the state or the error changes. So a new fps emits
// silently, and an error alone logs "Off -> Off" with the error behind it.
TEST(UpdateVcamStatus, WhatIsLoggedAndEmitted) {
  struct Case {
    const char* what;
    std::function<void(VcamStatus&)> change;
    std::vector<std::string> log;  // transition records
    bool emitted;
  };
  const Case cases[] = {
      {"only fps", [](VcamStatus& s) { s.fps = 30; }, {}, true},
      {"nothing changes", [](VcamStatus& s) { s.state = VcamState::Off; }, {}, false},
      {"state", [](VcamStatus& s) { s.state = VcamState::Starting; }, {"[vcam] Off -> Starting None"}, true},
      {"state and error",
       [](VcamStatus& s) {
         s.state = VcamState::Error;
         s.error = vcam_error(ErrorKind::TaskFailed);
       },
       {R"([vcam] Off -> Error Some(VcamError { code: "failed", support: "V-VC04" }))"},
       true},
      {"error alone, same state",
       [](VcamStatus& s) { s.error = in_use_error(); },
       {R"([vcam] Off -> Off Some(VcamError { code: "inUse", support: "V-VC09" }))"},
       true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.shared->update_status(c.change);
    EXPECT_EQ(f.transitions(), c.log) << c.what;
    auto events = f.app.events_named("vcam-status");
    ASSERT_EQ(events.size(), c.emitted ? 1u : 0u) << c.what;
    if (c.emitted) {
      EXPECT_EQ(events[0].target, "");  // every view
      // The payload must equal the status as it stands after the update, so the event cannot carry
      // the old values.
      EXPECT_EQ(events[0].payload, write_vcam_status(f.shared->status_snapshot())) << c.what;
    }
  }
}

TEST(UpdateVcamStatus, SameErrorAgainNeitherLogsNorEmits) {
  Fixture f;
  auto set_error = [](VcamStatus& s) {
    s.state = VcamState::Error;
    s.error = VcamError{"missing", "V-VC01"};
  };
  f.shared->update_status(set_error);
  // The second call assigns equal values, and equality decides, not the fact that the fields were
  // written.
  f.shared->update_status(set_error);
  EXPECT_EQ(f.transitions().size(), 1u);
  EXPECT_EQ(f.app.events_named("vcam-status").size(), 1u);
  // The same code with another support text is another error.
  f.shared->update_status([](VcamStatus& s) { s.error = VcamError{"missing", "V-VC04"}; });
  EXPECT_EQ(f.transitions().size(), 2u);
}

TEST(UpdateVcamStatus, NoEmissionBeforeTheHandleThenTheCurrentStatus) {
  RecordingApp app;
  AppHandleCell cell;
  VcamShared shared(installed_off(), cell);
  // Updates made without a handle send no event, but they do change the stored status.
  shared.update_status([](VcamStatus& s) { s.state = VcamState::Starting; });
  shared.update_status([](VcamStatus& s) { s.fps = 12; });
  EXPECT_TRUE(app.events().empty());

  EXPECT_TRUE(cell.set(app));
  RecordingApp other;
  EXPECT_FALSE(cell.set(other));  // a second hand-over is ignored
  // The first event after the hand-over carries the whole status, so the earlier changes to state
  // and fps reach the views with it and need no replay.
  shared.update_status([](VcamStatus& s) { s.delay_ms = 40; });
  auto events = app.events_named("vcam-status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["state"], "starting");
  EXPECT_EQ(events[0].payload["fps"], 12);
  EXPECT_EQ(events[0].payload["delayMs"], 40);
  EXPECT_TRUE(other.events().empty());
}

// Each update reads, changes and stores the whole status. Unless that happens as one step, one
// thread could store a copy with the other's older value, and a final count could fall below 200.
TEST(UpdateVcamStatus, ConcurrentWritersEachKeepTheirField) {
  Fixture f;
  std::thread a([&] {
    for (std::uint32_t i = 1; i <= 200; ++i) f.shared->update_status([i](VcamStatus& s) { s.fps = i; });
  });
  std::thread b([&] {
    for (std::uint32_t i = 1; i <= 200; ++i) f.shared->update_status([i](VcamStatus& s) { s.delay_ms = i; });
  });
  a.join();
  b.join();
  auto s = f.shared->status_snapshot();
  EXPECT_EQ(s.fps, 200u);
  EXPECT_EQ(s.delay_ms, 200u);
  // The last event must match the final status. If events could overtake each other, the views
  // would be left showing an older one.
  EXPECT_EQ(f.app.events_named("vcam-status").back().payload, write_vcam_status(s));
}

// A 1x1 frame of four bytes. The tag sits in the first byte, which lets a test recognise the frame
// again in the queue.
Frame tagged(std::uint8_t tag) { return Frame{{tag, 0, 0, 255}, 1, 1}; }

TEST(NoteFaceState, AnyStateButLiveDropsTheQueuedFrames) {
  struct Case {
    FaceState face;
    bool frames_kept;
  };
  for (const auto& c : {Case{FaceState::Live, true}, Case{FaceState::Busy, false}, Case{FaceState::Off, false},
                        Case{FaceState::Starting, false}, Case{FaceState::Error, false}}) {
    Fixture f;
    // The face is set beforehand, so note_face_state finds nothing to change. The queue must be
    // emptied all the same: dropping frames depends on the reported state, not on a change of
    // status.
    f.shared->update_status([&](VcamStatus& s) { s.face = c.face; });  // the status will not change
    // Setting the face may have sent an event already; it is cleared so that the check below sees
    // only what note_face_state does.
    f.app.clear();
    f.shared->push_face_frame(tagged(1), 100);
    f.shared->note_face_state(c.face, FaceVideo::Ok);
    EXPECT_EQ(f.shared->face_frames.get().size(), c.frames_kept ? 1u : 0u) << face_json(c.face);
    EXPECT_TRUE(f.app.events().empty()) << face_json(c.face);
  }
}

TEST(NoteFaceState, SetsFaceAndVideoAndEmits) {
  Fixture f;
  f.shared->note_face_state(FaceState::Live, FaceVideo::Late);
  auto s = f.shared->status_snapshot();
  EXPECT_EQ(s.face, FaceState::Live);
  EXPECT_EQ(s.face_video, FaceVideo::Late);
  EXPECT_EQ(s.state, VcamState::Off);
  // Face and video state change in one update, so the views get one event and never see one
  // without the other. The camera's own state is untouched, hence no transition record.
  EXPECT_EQ(f.app.events_named("vcam-status").size(), 1u);
  EXPECT_TRUE(f.transitions().empty());
}

TEST(PushFaceFrame, OrderedByTimeEqualTimesInArrivalOrderAtMost24) {
  Fixture f;
  f.shared->push_face_frame(tagged(1), 50);
  f.shared->push_face_frame(tagged(2), 10);
  f.shared->push_face_frame(tagged(3), 50);
  f.shared->push_face_frame(tagged(4), 30);
  auto q = f.shared->face_frames.get();
  std::vector<std::pair<std::int64_t, int>> got;
  for (const auto& e : q) got.emplace_back(e.time, e.frame.data[0]);
  // The times arrive as 50, 10, 50, 30. A new frame goes behind those of equal time, so frame 1
  // stays ahead of frame 3.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, int>>{{10, 2}, {30, 4}, {50, 1}, {50, 3}}));

  for (int i = 0; i < 30; ++i) f.shared->push_face_frame(tagged(9), 1000 + i);
  q = f.shared->face_frames.get();
  ASSERT_EQ(q.size(), kMaxFaceFrames);
  // 4 + 30 = 34 frames were pushed and 24 may stay, so ten go from the front: the four early ones
  // and times 1000 to 1005.
  EXPECT_EQ(q.front().time, 1006);  // the earliest went first
  EXPECT_EQ(q.back().time, 1029);
  // A late-comer older than everything left is dropped at once.
  f.shared->push_face_frame(tagged(7), 5);
  EXPECT_EQ(f.shared->face_frames.get().front().time, 1006);
}

TEST(VcamClock, NeverGoesBack) {
  auto a = vcam_clock_ms();
  auto b = vcam_clock_ms();
  // Two calls may fall in the same millisecond, so equal values are allowed.
  EXPECT_GE(a, 0);
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace velmora::vcam
