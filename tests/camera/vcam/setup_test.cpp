// The camera's start-up step: which preferences come into force, what reaches
// vcam.json, the status that replaces the old one, its one "vcam-status", the
// init record and the producer's start.
#include "base/common/json.hpp"
#include "log_capture.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"
#include "camera/vcam/setup.hpp"

#include <fstream>

#include "base/common/files.hpp"
#include "base/runtime/thread.hpp"

#include <future>
#include <gtest/gtest.h>

namespace velmora::vcam {
namespace {

namespace fs = std::filesystem;
using velmora::test::RecordingApp;
using velmora::test::TempDir;
using velmora::vcam::test::LogCapture;

// A camera record with its own handle cell, vcam.json in a temporary folder and
// a device folder that holds the loopback camera or not.
struct SetupCamera {
  // The order of the members matters: shared is built with cell, and cell is given app. Members
  // are destroyed in reverse order, so app and cell are still there when this holder lets go of
  // shared.
  TempDir dir;
  RecordingApp app;
  AppHandleCell cell;
  std::shared_ptr<VcamShared> shared;
  SetupEnv env;
  LogCapture logs;

  explicit SetupCamera(bool with_device = false, bool hand_over = true) {
    // Without the hand-over the camera has no application handle, the state before the application
    // has passed it on.
    if (hand_over) cell.set(app);
    shared = std::make_shared<VcamShared>(VcamStatus{}, cell);
    fs::create_directories(dir / "dev");
    // A plain file stands for the device node; the probe takes its card name from read_card below,
    // so no real loopback device is needed.
    if (with_device) std::ofstream(dir / "dev" / "video42").put('x');
    (void)write_file_atomic(dir / "os-release", "ID=debian\n");
    env.prefs_path = dir / "config" / "vcam.json";
    env.probe.dev_dir = dir / "dev";
    // The distribution named in this file decides which install command the status offers, here
    // the apt one that the first test expects.
    env.probe.os_release = dir / "os-release";
    env.probe.read_card = [](const fs::path& node) -> std::optional<std::string> {
      if (node.filename() == "video42") return std::string("Velmora Camera");
      return std::nullopt;
    };
  }
  void store(const std::string& text) { ASSERT_TRUE(write_file_atomic(*env.prefs_path, text)); }
  // An absent file gives nullopt, so the result compares directly with a case that has no
  // vcam.json.
  std::optional<std::string> stored() const {
    auto t = read_file(*env.prefs_path);
    return t ? std::optional<std::string>(*t) : std::nullopt;
  }
  std::vector<std::string> init_records() const { return logs.lines_starting("[vcam] init: "); }
};

TEST(VcamSetup, StoredPreferencesComeIntoForce) {
  struct Case {
    std::optional<std::string> file;  // none: no vcam.json
    Prefs expected;
    std::string record;
  };
  // The cases cover the accepted shapes and the fallbacks. A source may be an object with one key
  // and a null value, and the whole record may be an array in the order enabled, source, camera
  // id. A repeated key or cut-off text rejects the file as a whole, so the defaults apply and the
  // "enabled": true in it has no effect.
  const Case cases[] = {
      {std::nullopt, Prefs{}, "[vcam] init: Prefs { enabled: false, source: Camera, camera_id: None }, supported true"},
      {R"({"source": {"bank_avatar": null}})", Prefs{false, Source::BankAvatar, {}},
       "[vcam] init: Prefs { enabled: false, source: BankAvatar, camera_id: None }, supported true"},
      {R"([true, "own_avatar", "usb-3"])", Prefs{true, Source::OwnAvatar, "usb-3"},
       R"([vcam] init: Prefs { enabled: true, source: OwnAvatar, camera_id: Some("usb-3") }, supported true)"},
      {R"({"enabled": true, "enabled": true})", Prefs{},
       "[vcam] init: Prefs { enabled: false, source: Camera, camera_id: None }, supported true"},
      {"{\"enabled\": tru", Prefs{},
       "[vcam] init: Prefs { enabled: false, source: Camera, camera_id: None }, supported true"},
  };
  for (const auto& c : cases) {
    SetupCamera cam;
    if (c.file) cam.store(*c.file);
    run_vcam_setup(cam.shared, cam.env);
    EXPECT_EQ(cam.shared->prefs.get(), c.expected) << c.record;
    EXPECT_EQ(cam.init_records(), std::vector<std::string>{c.record});
    const VcamStatus s = cam.shared->status_snapshot();
    EXPECT_EQ(s.enabled, c.expected.enabled);
    EXPECT_EQ(s.source, c.expected.source);
    EXPECT_EQ(s.camera_id, c.expected.camera_id);
    // No device is present, so the state is NotInstalled even in the case whose preferences are
    // enabled.
    EXPECT_EQ(s.state, VcamState::NotInstalled);
    EXPECT_EQ(s.setup_command, "sudo apt install v4l2loopback-dkms");
    // Each setup run raises the generation by one, whether or not the status changes: it is 2
    // after one run here and 3 after two runs in a later test.
    EXPECT_EQ(cam.shared->generation.load(), 2u);
    // Reading never writes: the file is as it was (or still absent).
    EXPECT_EQ(cam.stored(), c.file);
  }
}

// prefs_touched says that a command changed the preferences before setup ran. The held values then
// win over the stored ones and are saved, so a user's early choice is not undone by the older
// file.
TEST(VcamSetup, PreferencesChangedByACommandAreWrittenBackAndTheFileIgnored) {
  SetupCamera cam(/*with_device=*/true);
  cam.store(R"({"enabled": false, "source": "camera", "cameraId": "old"})");
  const Prefs held{true, Source::OwnAvatar, "usb-9"};
  cam.shared->prefs.set(held);
  cam.shared->prefs_touched.store(true);

  run_vcam_setup(cam.shared, cam.env);

  EXPECT_EQ(cam.shared->prefs.get(), held);
  EXPECT_EQ(cam.stored(), encode_vcam_prefs(held));
  const VcamStatus s = cam.shared->status_snapshot();
  EXPECT_TRUE(s.installed);
  // The device is there and the camera is enabled, so the state goes to Starting. With the device
  // but without enabling, it would be Off, as in the test of the replaced status.
  EXPECT_EQ(s.state, VcamState::Starting);
  EXPECT_EQ(s.source, Source::OwnAvatar);
  EXPECT_EQ(s.camera_id, "usb-9");
}

// Without a handle the touched preferences stay in memory only: no file is written and no event is
// sent, but the value itself must not be lost.
TEST(VcamSetup, NothingIsWrittenBeforeTheCameraHoldsTheHandle) {
  SetupCamera cam(/*with_device=*/false, /*hand_over=*/false);
  cam.shared->prefs.set(Prefs{true, Source::Camera, {}});
  cam.shared->prefs_touched.store(true);
  run_vcam_setup(cam.shared, cam.env);
  EXPECT_EQ(cam.stored(), std::nullopt);
  EXPECT_TRUE(cam.app.events().empty());
  EXPECT_TRUE(cam.shared->prefs.get().enabled);
}

TEST(VcamSetup, TheNewStatusIsLoggedAndEmittedOnceAndOnlyWhenItChanged) {
  SetupCamera cam;
  run_vcam_setup(cam.shared, cam.env);
  auto events = cam.app.events_named("vcam-status");
  ASSERT_EQ(events.size(), 1u);
  // The event carries the complete status in the form the views read, not just the fields that
  // changed.
  EXPECT_EQ(events[0].payload, write_vcam_status(cam.shared->status_snapshot()));
  EXPECT_EQ(events[0].payload["state"], "notInstalled");
  EXPECT_EQ(events[0].payload["error"], nullptr);
  EXPECT_EQ(cam.logs.lines_starting("[vcam] Off -> "), std::vector<std::string>{"[vcam] Off -> NotInstalled None"});

  // The same probe again changes nothing: no event, no transition record.
  cam.app.clear();
  // clear() dropped the first event, so an event found after this run could only come from the
  // second one.
  run_vcam_setup(cam.shared, cam.env);
  EXPECT_TRUE(cam.app.events_named("vcam-status").empty());
  EXPECT_EQ(cam.logs.lines_starting("[vcam] Off -> ").size(), 1u);
  EXPECT_EQ(cam.shared->generation.load(), 3u);
}

// The fields set beforehand are ones that setup does not probe. They must fall back to their
// defaults, which shows that the status is built anew and not patched.
TEST(VcamSetup, TheWholeStatusIsReplaced) {
  SetupCamera cam(/*with_device=*/true);
  cam.shared->update_status([](VcamStatus& s) {
    s.state = VcamState::Error;
    s.error = vcam_error(ErrorKind::Missing);
    s.fps = 25;
    s.face = FaceState::Live;
  });
  run_vcam_setup(cam.shared, cam.env);
  const VcamStatus s = cam.shared->status_snapshot();
  EXPECT_EQ(s.state, VcamState::Off);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.fps, 0u);
  EXPECT_EQ(s.face, FaceState::Off);
  // The record names the state that was replaced, so the old status has to be read before the new
  // one takes its place.
  EXPECT_EQ(cam.logs.lines_starting("[vcam] Error -> "), std::vector<std::string>{"[vcam] Error -> Off None"});
}

TEST(VcamSetup, ProducerStartsOnceOnThreadVcamWhetherOrNotEnabled) {
  SetupCamera cam;
  std::atomic<bool> started{false};
  // Owned by the body too: the thread is detached and may outlive this test's frame.
  struct Seen {
    std::promise<std::pair<std::string, VcamShared*>> ran;
    std::atomic<int> calls{0};
  };
  // The producer body holds its own reference to Seen, so the promise stays valid however late the
  // detached thread runs.
  auto seen = std::make_shared<Seen>();
  cam.env.producer_started = &started;
  cam.env.producer = [seen](std::shared_ptr<VcamShared> s) {
    // Only the first call fulfils the promise, because a second set_value would throw on the
    // producer thread. The counter still records extra calls for the check at the end.
    if (seen->calls.fetch_add(1) == 0) seen->ran.set_value({runtime::current_thread_name(), s.get()});
  };
  run_vcam_setup(cam.shared, cam.env);
  // The second run finds the flag set and must not start another thread.
  run_vcam_setup(cam.shared, cam.env);
  // get() blocks until the producer body has run, so the name and the pointer are ready before the
  // checks.
  auto [name, record] = seen->ran.get_future().get();
  EXPECT_EQ(name, "vcam");
  EXPECT_EQ(record, cam.shared.get());
  EXPECT_TRUE(started.load());
  // The preferences are still disabled: starting the thread does not depend on them.
  EXPECT_FALSE(cam.shared->prefs.get().enabled);
  // A second start through the flag (as the installation would try) starts nothing.
  EXPECT_FALSE(start_vcam_producer(cam.shared, cam.env.producer, started));
  EXPECT_EQ(seen->calls.load(), 1);
}

TEST(VcamSetup, WithoutAProducerNoThreadAndTheFlagStaysClear) {
  SetupCamera cam;
  std::atomic<bool> started{false};
  cam.env.producer_started = &started;
  run_vcam_setup(cam.shared, cam.env);
  EXPECT_FALSE(started.load());
  // An empty body is refused before the flag is claimed. If the flag were set here, it would claim
  // a running producer that does not exist.
  EXPECT_FALSE(start_vcam_producer(cam.shared, ProducerBody{}, started));
  EXPECT_FALSE(started.load());
}

}  // namespace
}  // namespace velmora::vcam
