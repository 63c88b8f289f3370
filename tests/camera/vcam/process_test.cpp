// The process's camera: the exit path before and after the camera exists, and
// the set-up step as the application's hook runs it.
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"
#include "camera/vcam/setup.hpp"

#include "base/common/files.hpp"

#include <gtest/gtest.h>

namespace velmora::vcam {
namespace {

using velmora::test::RecordingApp;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

// One process, one camera: the steps run in the order an application lives them.
TEST(VcamProcess, ExitBeforeUseThenSetupThenExit) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  const auto path = dir.path() / "com.velmora.desktop" / "vcam.json";

  // An exit before the camera was ever used does not create the record.
  stop_vcam();
  EXPECT_EQ(existing_vcam_state(), nullptr);

  // Before the handle is handed over nothing is written.
  save_vcam_prefs(Prefs{true, Source::Camera, {}});
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(write_file_atomic(path, R"({"enabled": true, "cameraId": "usb-1"})"));
  static RecordingApp app;  // outlives every camera actor of the process
  init_vcam_at_setup(app);
  EXPECT_EQ(vcam_app_handle().get(), &app);

  auto shared = existing_vcam_state();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(init_vcam_state(), shared);  // one record per process
  EXPECT_EQ(shared->prefs.get(), (Prefs{true, Source::Camera, "usb-1"}));
  const VcamStatus s = vcam_state();
  EXPECT_TRUE(s.supported);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.camera_id, "usb-1");
  ASSERT_FALSE(app.events_named("vcam-status").empty());
  EXPECT_EQ(app.events_named("vcam-status").back().payload, write_vcam_status(s));
  // This build has no producer: no thread, the flag stays clear.
  EXPECT_FALSE(vcam_producer_started().load());

  // A second hand-over is ignored.
  RecordingApp other;
  EXPECT_FALSE(vcam_app_handle().set(other));

  // Now vcam.json is written.
  save_vcam_prefs(Prefs{false, Source::BankAvatar, {}});
  EXPECT_EQ(read_file(path).value_or(""), encode_vcam_prefs(Prefs{false, Source::BankAvatar, {}}));

  EXPECT_FALSE(shared->stop.load());
  stop_vcam();
  EXPECT_TRUE(shared->stop.load());
}

}  // namespace
}  // namespace velmora::vcam
