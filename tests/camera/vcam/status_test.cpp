// The camera status as the views receive it, its error codes and the text forms
// the log records use.
#include "base/common/json.hpp"
#include "camera/vcam/prefs.hpp"
#include "camera/vcam/status.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace velmora::vcam {
namespace {

// The comparison is with the full text, so a renamed key, a changed default or a different order
// of keys fails here. A status with no camera, avatar or error writes null for them and does not
// leave the keys out.
TEST(VcamStatusJson, KeysInOrderWithNullsForAbsentValues) {
  VcamStatus s;
  s.supported = true;
  s.state = VcamState::NotInstalled;
  s.setup_command = "";
  EXPECT_EQ(build_vcam_status(s),
            R"({"supported":true,"installed":false,"backend":"v4l2","enabled":false,"state":"notInstalled",)"
            R"("source":"camera","cameraId":null,"inUse":false,"avatarReady":false,"bankReady":false,)"
            R"("bankAvatar":null,"face":"off","faceVideo":"ok","width":1280,"height":720,"fps":0,)"
            R"("delayMs":0,"delayTargetMs":0,"error":null,"setupCommand":""})");
}

// Each optional value is filled here, the counterpart to the nulls above.
TEST(VcamStatusJson, FilledValues) {
  VcamStatus s;
  s.installed = true;
  s.enabled = true;
  s.state = VcamState::NeedsApproval;
  s.source = Source::BankAvatar;
  s.camera_id = "usb-1";
  s.bank_avatar = "av-7";
  s.face = FaceState::Busy;
  s.face_video = FaceVideo::Fallback;
  s.fps = 30;
  s.delay_ms = 120;
  s.delay_target_ms = 4000;
  s.error = vcam_error(ErrorKind::Privacy);
  s.setup_command = "sudo apt install v4l2loopback-dkms";
  const ojson j = write_vcam_status(s);
  // There is one key for each of the twenty fields, so a field added to the status without its
  // key, or the other way round, is noticed.
  EXPECT_EQ(j.size(), 20u);
  EXPECT_EQ(j["state"], "needsApproval");
  // The texts do not share one style: sources use an underscore, while states such as
  // needsApproval use capitals inside the word. The views compare these exact texts.
  EXPECT_EQ(j["source"], "bank_avatar");
  EXPECT_EQ(j["cameraId"], "usb-1");
  EXPECT_EQ(j["bankAvatar"], "av-7");
  EXPECT_EQ(j["face"], "busy");
  EXPECT_EQ(j["faceVideo"], "fallback");
  // The error is an object of its own with the code first and the support text second.
  EXPECT_EQ(j["error"].dump(), R"({"code":"privacy","support":"V-VC05"})");
  EXPECT_EQ(j["setupCommand"], "sudo apt install v4l2loopback-dkms");
}

TEST(VcamStatusJson, EveryStateHasItsTextAndLogName) {
  struct Row {
    VcamState state;
    const char* json;
    const char* log;
  };
  // Each state has two spellings: the JSON text begins with a small letter, and the log name with
  // a capital, as in the "[vcam] Off -> NotInstalled" records. A new state needs a row with both.
  const Row rows[] = {{VcamState::Off, "off", "Off"},
                      {VcamState::Starting, "starting", "Starting"},
                      {VcamState::Live, "live", "Live"},
                      {VcamState::Original, "original", "Original"},
                      {VcamState::Busy, "busy", "Busy"},
                      {VcamState::Error, "error", "Error"},
                      {VcamState::NotInstalled, "notInstalled", "NotInstalled"},
                      {VcamState::NeedsApproval, "needsApproval", "NeedsApproval"},
                      {VcamState::Privacy, "privacy", "Privacy"},
                      {VcamState::NoCamera, "noCamera", "NoCamera"}};
  for (const auto& r : rows) {
    EXPECT_EQ(state_json(r.state), r.json);
    EXPECT_EQ(state_log_name(r.state), r.log);
  }
}

TEST(VcamErrors, KindsGiveTheirCodes) {
  struct Row {
    unsigned kind;
    const char* code;
    const char* support;
  };
  // Kinds 2, 3 and 6 all give the code "failed", so only the support text tells them apart.
  // Numbers without an entry of their own, such as 8 and 200, give the same pair as kind 3, so an
  // unexpected kind still yields a usable error.
  const Row rows[] = {{0, "missing", "V-VC01"}, {1, "denied", "V-VC02"},   {2, "failed", "V-VC03"},
                      {3, "failed", "V-VC04"},  {4, "privacy", "V-VC05"},  {5, "unsupported", "V-VC06"},
                      {6, "failed", "V-VC07"},  {7, "noCamera", "V-VC08"}, {8, "failed", "V-VC04"},
                      {200, "failed", "V-VC04"}};
  for (const auto& r : rows) {
    EXPECT_EQ(vcam_error_code(r.kind), r.support) << r.kind;
    EXPECT_EQ(vcam_error(r.kind), (VcamError{r.code, r.support})) << r.kind;
  }
  // The in-use error has a function of its own and a support text that no kind in the table
  // produces.
  EXPECT_EQ(in_use_error(), (VcamError{"inUse", "V-VC09"}));
}

TEST(VcamStatusChanged, EachOfTheTwentyFieldsCounts) {
  // Each edit moves one field away from its default. An edit that set the default again, such as
  // state Off, would change nothing and fail the check below. A new field in the status needs its
  // edit here.
  const std::vector<std::function<void(VcamStatus&)>> edits = {
      [](VcamStatus& s) { s.supported = true; },
      [](VcamStatus& s) { s.installed = true; },
      [](VcamStatus& s) { s.backend = Backend::None; },
      [](VcamStatus& s) { s.enabled = true; },
      [](VcamStatus& s) { s.state = VcamState::Live; },
      [](VcamStatus& s) { s.source = Source::OwnAvatar; },
      [](VcamStatus& s) { s.camera_id = ""; },
      [](VcamStatus& s) { s.in_use = true; },
      [](VcamStatus& s) { s.avatar_ready = true; },
      [](VcamStatus& s) { s.bank_ready = true; },
      [](VcamStatus& s) { s.bank_avatar = "a"; },
      [](VcamStatus& s) { s.face = FaceState::Live; },
      [](VcamStatus& s) { s.face_video = FaceVideo::Late; },
      [](VcamStatus& s) { s.width = 640; },
      [](VcamStatus& s) { s.height = 480; },
      [](VcamStatus& s) { s.fps = 1; },
      [](VcamStatus& s) { s.delay_ms = 1; },
      [](VcamStatus& s) { s.delay_target_ms = 1; },
      [](VcamStatus& s) {
        s.error = VcamError{"failed", "V-VC04"};
      },
      [](VcamStatus& s) { s.setup_command = "x"; },
  };
  const VcamStatus base;
  // Two equal statuses must not count as changed, or each update would send an event.
  EXPECT_FALSE(vcam_status_changed(base, base));
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // A fresh copy of the default each time keeps the edits apart, so a field that the comparison
    // leaves out cannot hide behind another one.
    VcamStatus other = base;
    edits[i](other);
    EXPECT_TRUE(vcam_status_changed(base, other)) << "field " << i;
  }
  // Both sides hold an error with the same code, and only the support text differs. Comparing just
  // the code, or just whether an error is there, would miss this.
  VcamStatus a = base, b = base;
  a.error = VcamError{"failed", "V-VC04"};
  b.error = VcamError{"failed", "V-VC03"};
  EXPECT_TRUE(vcam_status_changed(a, b));
}

TEST(DebugForms, ErrorsAndPreferences) {
  // An absent value prints as None and a present one is wrapped in Some(...), the same form that
  // the transition and init records contain.
  EXPECT_EQ(error_debug(std::nullopt), "None");
  EXPECT_EQ(error_debug(VcamError{"inUse", "V-VC09"}), R"(Some(VcamError { code: "inUse", support: "V-VC09" }))");
  EXPECT_EQ(prefs_debug(Prefs{}), "Prefs { enabled: false, source: Camera, camera_id: None }");
  // Quotes inside the camera id are escaped, so the end of the id stays recognisable in a log
  // line.
  EXPECT_EQ(prefs_debug(Prefs{true, Source::BankAvatar, "cam \"2\""}),
            R"(Prefs { enabled: true, source: BankAvatar, camera_id: Some("cam \"2\"") })");
}

}  // namespace
}  // namespace velmora::vcam
