// The camera commands on one camera record: the preference setters and what
// they write to vcam.json, the delay, the overlay rules, the bank avatar slot,
// and the installation through a stand-in for pkexec.
#include "base/common/json.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"
#include "base/common/files.hpp"
#include "camera/vcam/commands.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::vcam {
namespace {

using velmora::test::RecordingApp;
using velmora::test::TempDir;

// Runs the camera commands on a VcamShared record, with a recording app for its events and a
// temporary folder for vcam.json. A test changes the preferences, delay, overlay or bank avatar
// through the setters and compares the returned status with the shared record, the file and the
// events. The installation tests replace pkexec by a shell script first, and then the loading, the
// probe and the producer by functions in an InstallEnv. The constructor's flag decides whether the
// record starts out with a device.
struct Camera {
  RecordingApp app;
  AppHandleCell cell;
  std::shared_ptr<VcamShared> shared;
  TempDir dir;
  PrefsSaver save;
  explicit Camera(bool installed) {
    cell.set(app);
    VcamStatus s;
    s.supported = true;
    s.installed = installed;
    s.state = installed ? VcamState::Off : VcamState::NotInstalled;
    // Without a device the record starts with this error, which a preference change must leave in
    // place.
    if (!installed) s.error = vcam_error(ErrorKind::Missing);
    shared = std::make_shared<VcamShared>(s, cell);
    // The function keeps a pointer to this object, so a Camera must stay where it was built. The
    // file goes to the temporary folder and not to the user's settings.
    save = [this](const Prefs& p) { save_vcam_prefs_to(dir / "vcam.json", p); };
  }
  // A file not yet written reads as an empty text.
  std::string file() { return read_file(dir / "vcam.json").value_or(""); }
};

TEST(CameraPrefs, EnabledWithoutDeviceKeepsStateAndError) {
  Camera c(false);
  // Taken before the change, since one setter call must raise the generation by exactly one.
  const auto gen = c.shared->generation.load();
  VcamStatus s = set_vcam_prefs(
      *c.shared, [](Prefs& p) { p.enabled = true; }, c.save);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.state, VcamState::NotInstalled);
  EXPECT_EQ(s.error, vcam_error(ErrorKind::Missing));
  EXPECT_TRUE(c.shared->prefs_touched.load());
  EXPECT_EQ(c.shared->generation.load(), gen + 1);
  // The whole text is compared: an unset camera id is written as null and not left out.
  EXPECT_EQ(c.file(), "{\n  \"enabled\": true,\n  \"source\": \"camera\",\n  \"cameraId\": null\n}");
  EXPECT_EQ(c.app.events_named("vcam-status").size(), 1u);
}

TEST(CameraPrefs, WithDeviceTheStateFollowsAndTheErrorClears) {
  Camera c(true);
  c.shared->update_status([](VcamStatus& s) { s.error = in_use_error(); });
  EXPECT_EQ(set_vcam_prefs(
                *c.shared, [](Prefs& p) { p.enabled = true; }, c.save)
                .state,
            VcamState::Starting);
  // Put back so that switching off has an error to clear on its own.
  c.shared->update_status([](VcamStatus& s) { s.error = in_use_error(); });
  VcamStatus off = set_vcam_prefs(
      *c.shared, [](Prefs& p) { p.enabled = false; }, c.save);
  EXPECT_EQ(off.state, VcamState::Off);
  EXPECT_EQ(off.error, std::nullopt);
}

TEST(CameraPrefs, CameraIdEmptyIsTheDefaultAndSourceIsStored) {
  Camera c(true);
  EXPECT_EQ(set_vcam_camera(*c.shared, "2", c.save).camera_id, std::optional<std::string>("2"));
  EXPECT_NE(c.file().find("\"cameraId\": \"2\""), std::string::npos);
  // An empty id is stored as no id, which the file shows as null, and not as an empty text.
  EXPECT_EQ(set_vcam_camera(*c.shared, "", c.save).camera_id, std::nullopt);
  EXPECT_NE(c.file().find("\"cameraId\": null"), std::string::npos);
  VcamStatus s = set_vcam_prefs(
      *c.shared, [](Prefs& p) { p.source = Source::BankAvatar; }, c.save);
  // The new source has to appear in the returned status, in the file and in the shared
  // preferences.
  EXPECT_EQ(s.source, Source::BankAvatar);
  EXPECT_NE(c.file().find("\"source\": \"bank_avatar\""), std::string::npos);
  EXPECT_EQ(c.shared->prefs.get().source, Source::BankAvatar);
}

TEST(CameraPrefs, SettersBringTheFaceClientAlong) {
  Camera c(true);
  int syncs = 0;
  // The hook is set by a free function and outlives this record, while its lambda refers to a
  // local counter. It must be removed before the test ends.
  set_face_client_sync([&] { ++syncs; });
  set_vcam_prefs(
      *c.shared, [](Prefs& p) { p.source = Source::BankAvatar; }, c.save);
  // Clearing the avatar with a null loop calls the hook too, which makes the second of the two
  // syncs.
  set_bank_avatar(*c.shared, "a", nullptr);
  set_face_client_sync(nullptr);
  set_vcam_prefs(
      *c.shared, [](Prefs& p) { p.source = Source::Camera; }, c.save);
  // The last change came after the hook was removed, so it is not counted.
  EXPECT_EQ(syncs, 2);
}

TEST(CameraDelay, CappedAtFourSeconds) {
  Camera c(true);
  // The cap itself passes unchanged, and the largest 32-bit value comes down to 4000 without
  // wrapping.
  for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {10000, 4000}, {0, 0}, {4000, 4000}, {3999, 3999}, {4294967295u, 4000}}) {
    EXPECT_EQ(set_vcam_delay(*c.shared, in), out);
    EXPECT_EQ(c.shared->delay_target_ms.load(), out);
  }
}

TEST(CameraOverlay, SetOnlyWithAValidSizeAndExactBytes) {
  struct Case {
    std::optional<std::size_t> bytes;
    std::uint32_t w, h;
    bool set;
  };
  Camera c(true);
  // The bytes must be exactly width * height * 4: 100 * 50 * 4 = 20000, so 19999 and 20004 are
  // refused. A width of 1201 or a height of 201 is refused even with matching bytes, as is 0 x 0,
  // whose 0 bytes would match. No bytes at all clear the overlay.
  for (auto k : std::vector<Case>{{20000, 100, 50, true},
                                  {19999, 100, 50, false},
                                  {20004, 100, 50, false},
                                  {1201 * 4, 1201, 1, false},
                                  {1200 * 4, 1200, 1, true},
                                  {201 * 4, 1, 201, false},
                                  {0, 0, 0, false},
                                  {std::nullopt, 1, 1, false}}) {
    // A valid overlay first, so that a refusal is seen to clear it.
    ASSERT_TRUE(set_vcam_overlay(*c.shared, std::vector<std::uint8_t>(4, 1), 1, 1));
    std::optional<std::vector<std::uint8_t>> rgba;
    if (k.bytes) rgba = std::vector<std::uint8_t>(*k.bytes, 9);
    EXPECT_EQ(set_vcam_overlay(*c.shared, rgba, k.w, k.h), k.set) << k.w << "x" << k.h;
    auto ov = c.shared->overlay.get();
    EXPECT_EQ(ov != nullptr, k.set);
    if (ov) {
      // The earlier overlay was 1 wide, so the width tells that the new one has replaced it.
      EXPECT_EQ(ov->width, k.w);
    }
  }
}

TEST(CameraPreview, EmptyUntilTheProducerComposes) {
  Camera c(true);
  EXPECT_TRUE(c.shared->preview.get().empty());
}

TEST(BankAvatar, LoopWithoutPicturesCountsAsNone) {
  Camera c(true);
  auto loop = std::make_shared<AvatarLoop>();
  // One piece of three bytes is enough to count as ready; the bytes need not be a real picture
  // here.
  loop->data = {1, 2, 3};
  loop->pieces = {{0, 3}};
  const auto gen = c.shared->generation.load();
  set_bank_avatar(*c.shared, "av-1", loop);
  EXPECT_TRUE(c.shared->status_snapshot().bank_ready);
  EXPECT_EQ(c.shared->status_snapshot().bank_avatar, std::optional<std::string>("av-1"));
  EXPECT_EQ(c.shared->bank_avatar_key.get(), std::optional<std::string>("av-1"));
  EXPECT_EQ(c.shared->generation.load(), gen + 1);

  // This loop exists but is empty, and it is treated like none: the given id is dropped, and the
  // previous avatar goes from the status, the key and the slot.
  set_bank_avatar(*c.shared, "av-2", std::make_shared<AvatarLoop>());
  EXPECT_FALSE(c.shared->status_snapshot().bank_ready);
  EXPECT_EQ(c.shared->status_snapshot().bank_avatar, std::nullopt);
  EXPECT_EQ(c.shared->bank_avatar_key.get(), std::nullopt);
  EXPECT_EQ(c.shared->bank_avatar.get(), nullptr);
}

// A stand-in for pkexec: records its arguments, then behaves as told.
std::string fake_pkexec(const TempDir& dir, const std::string& behaviour) {
  const auto path = dir / "pkexec";
  // Each argument goes on a line of its own in the file "args", and the last script line then sets
  // how the program ends.
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir / "args").string()
                      << "\"\n"
                      << behaviour << "\n";
  // The script needs the execute bit. The stream that wrote it was a temporary and is closed by
  // now; a file still open for writing could not be run.
  chmod(path.c_str(), 0755);
  return path.string();
}

TEST(Install, ExitStatusesMapToOutcomes) {
  struct Case {
    const char* behaviour;
    InstallOutcome outcome;
  };
  // pkexec itself ends with 126 when the user dismisses the dialog and with 127 when permission is
  // not given. Any other failure, a signal included, counts as a missing device.
  for (const auto& c : std::vector<Case>{{"exit 0", std::nullopt},
                                         {"exit 126", ErrorKind::Denied},
                                         {"exit 127", ErrorKind::Denied},
                                         {"exit 1", ErrorKind::Missing},
                                         {"kill -KILL $$", ErrorKind::Missing}}) {
    TempDir dir;
    EXPECT_EQ(load_v4l2loopback(fake_pkexec(dir, c.behaviour)), c.outcome) << c.behaviour;
    // The modprobe command is a single argument to sh -c, so the inner shell resolves the quotes
    // around the label.
    EXPECT_EQ(read_file(dir / "args").value_or(""),
              "sh\n-c\nmodprobe v4l2loopback devices=1 exclusive_caps=1 card_label=\"Velmora Camera\" video_nr=42\n");
  }
  TempDir dir;
  // A program that cannot be started must be told apart from one that exits with 127, which means
  // denied.
  EXPECT_EQ(load_v4l2loopback((dir / "no-such-program").string()), ErrorKind::Unsupported);
}

TEST(Install, OutcomeAndProbeDecideTheStatusAndTheProducer) {
  struct Case {
    const char* name;
    InstallOutcome outcome;
    bool throws;
    bool installed;
    bool enabled;
    VcamState state;
    std::optional<VcamError> error;
  };
  // The outcome decides the error and the probe decides whether a device is installed. The two can
  // disagree: a successful load without a labelled device stays at Starting without an error,
  // while a failed modprobe with a device present reports Error and still counts as installed.
  for (const auto& k : std::vector<Case>{
           {"ok, enabled", std::nullopt, false, true, true, VcamState::Starting, std::nullopt},
           {"ok, disabled", std::nullopt, false, true, false, VcamState::Off, std::nullopt},
           {"ok, no labelled device", std::nullopt, false, false, true, VcamState::Starting, std::nullopt},
           {"denied", ErrorKind::Denied, false, false, true, VcamState::NotInstalled, VcamError{"denied", "V-VC02"}},
           {"no pkexec", ErrorKind::Unsupported, false, false, true, VcamState::NotInstalled,
            VcamError{"unsupported", "V-VC06"}},
           {"modprobe failed, device there", ErrorKind::Missing, false, true, true, VcamState::Error,
            VcamError{"missing", "V-VC01"}},
           {"task failed", std::nullopt, true, false, true, VcamState::NotInstalled, VcamError{"failed", "V-VC04"}}}) {
    Camera c(false);
    c.shared->update_status([&](VcamStatus& s) { s.enabled = k.enabled; });
    std::vector<VcamState> seen;
    InstallEnv env;
    env.load = [&]() -> InstallOutcome {
      // Notes the state while the load is running: it must already be Starting then. The single
      // entry expected below also shows that the load ran once.
      seen.push_back(c.shared->status_snapshot().state);
      // An exception must end up as the "failed" error in the status and not leave vcam_install.
      if (k.throws) throw std::runtime_error("load task");
      return k.outcome;
    };
    env.probe = [&] { return BackendProbe{true, k.installed, false, Backend::V4l2}; };
    int started = 0;
    env.start_producer = [&](const std::shared_ptr<VcamShared>&) { ++started; };
    VcamStatus s = vcam_install(c.shared, env);
    EXPECT_EQ(seen, std::vector<VcamState>{VcamState::Starting}) << k.name;
    EXPECT_EQ(s.state, k.state) << k.name;
    EXPECT_EQ(s.error, k.error) << k.name;
    EXPECT_EQ(s.installed, k.installed) << k.name;
    // The producer depends on the probe alone: it starts even when the camera is switched off or
    // modprobe failed.
    EXPECT_EQ(started, k.installed ? 1 : 0) << k.name;
    // A new probe is asked for after every outcome, the failures included.
    EXPECT_TRUE(c.shared->reprobe.load()) << k.name;
  }
}

}  // namespace
}  // namespace velmora::vcam
