// Finding the loopback camera among the video nodes and the status a probe
// gives (with the distribution's install hint).
#include "support/tempdir.hpp"
#include "camera/vcam/device.hpp"

#include "base/common/files.hpp"
#include "base/common/install_hint.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::vcam {
namespace {

namespace fs = std::filesystem;
using velmora::test::TempDir;

// A device folder with video nodes and the sysfs tree that names their cards
// (<sys>/class/video4linux/<node>/name). The card reader stands in for the
// capability query: a node without a sysfs entry is no capture device, and a
// node without read permission cannot be opened (as for a user who is not in
// the video group; this test may run as root, who could open it anyway).
class FakeDevices {
 public:
  FakeDevices() {
    fs::create_directories(dev());
    fs::create_directories(sys());
  }
  fs::path dev() const { return root_ / "dev"; }
  fs::path sys() const { return root_ / "sys" / "class" / "video4linux"; }

  void add(const std::string& node, std::optional<std::string> label, fs::perms perms = fs::perms(0660)) {
    write(dev() / node, "");
    fs::permissions(dev() / node, perms);
    if (label) {
      fs::create_directories(sys() / node);
      write(sys() / node / "name", *label + "\n");
    }
  }

  ProbeEnv env() const {
    ProbeEnv e;
    e.dev_dir = dev();
    e.os_release = root_ / "os-release";
    fs::path sys_dir = sys();
    e.read_card = [sys_dir](const fs::path& node) -> std::optional<std::string> {
      std::error_code ec;
      auto st = fs::status(node, ec);
      if (ec || (st.permissions() & (fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)) ==
                    fs::perms::none)
        return std::nullopt;
      auto name = read_file(sys_dir / node.filename() / "name");
      if (!name) return std::nullopt;
      std::string card = *name;
      if (!card.empty() && card.back() == '\n') card.pop_back();
      card.resize(32, '\0');  // the driver's fixed card field
      return card;
    };
    return e;
  }

 private:
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  TempDir root_;
};

TEST(FindLoopbackCamera, FixtureTrees) {
  struct Node {
    std::string name;
    std::optional<std::string> label;
    fs::perms perms = fs::perms(0660);
  };
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    std::optional<std::string> found;  // node name
  };
  const fs::perms none = fs::perms::none;
  const std::vector<Case> cases = {
      {"no video nodes", {}, std::nullopt},
      {"found among other devices",
       {{"video0", "Dummy video device"}, {"video42", "Velmora Camera"}, {"media0", "Velmora Camera"}},
       "video42"},
      {"wrong label", {{"video0", "Integrated Webcam"}, {"video1", "Velmora Camera 2"}}, std::nullopt},
      {"label in lower case", {{"video0", "velmora camera"}}, std::nullopt},
      {"label with two trailing blanks", {{"video3", "Velmora Camera  "}}, "video3"},
      {"label with leading white space", {{"video3", "\t Velmora Camera"}}, "video3"},
      {"label followed by an invalid byte", {{"video3", "Velmora Camera\xff"}}, std::nullopt},
      {"node that is no capture device", {{"video0", std::nullopt}}, std::nullopt},
      {"node that cannot be opened is passed over",
       {{"video1", "Velmora Camera", none}, {"video5", "Velmora Camera"}},
       "video5"},
      {"only node cannot be opened", {{"video1", "Velmora Camera", none}}, std::nullopt},
      {"ascending by bytes: video10 before video2",
       {{"video2", "Velmora Camera"}, {"video10", "Velmora Camera"}},
       "video10"},
      {"names that do not begin with video",
       {{"vid0", "Velmora Camera"}, {"v4l-subdev0", "Velmora Camera"}},
       std::nullopt},
      {"file name that is not UTF-8", {{"video\xff", "Velmora Camera"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeDevices fake;
    for (const auto& n : c.nodes) fake.add(n.name, n.label, n.perms);
    auto found = find_loopback_camera(fake.env());
    if (c.found) {
      EXPECT_EQ(found, fake.dev() / *c.found) << c.what;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.what;
    }
    EXPECT_EQ(refresh_vcam_installed(fake.env()).installed, c.found.has_value()) << c.what;
  }
}

TEST(FindLoopbackCamera, FolderThatCannotBeListed) {
  ProbeEnv env;
  TempDir dir;
  env.dev_dir = dir / "missing";
  env.read_card = [](const fs::path&) { return std::optional<std::string>("Velmora Camera"); };
  EXPECT_EQ(find_loopback_camera(env), std::nullopt);
}

TEST(CardName, FieldUpToTheFirstNulOrWhole) {
  EXPECT_EQ(card_name(std::string("Velmora Camera\0garbage", 22)), "Velmora Camera");
  std::string full(32, ' ');
  full.replace(0, 14, "Velmora Camera");
  EXPECT_EQ(card_name(full), "Velmora Camera");  // 32 bytes and no NUL
  EXPECT_EQ(card_name("\xc2\xa0Velmora Camera\xe3\x80\x80"), "Velmora Camera");
  // Invalid bytes are replaced: one replacement for a lone byte, one for a
  // character cut short.
  EXPECT_EQ(card_name("Velmora\xff"), "Velmora\xEF\xBF\xBD");
  EXPECT_EQ(card_name("a\xE2\x82"
                      "b\xF0\x9F\x98"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(card_name("\xC3\xA9\xE0\x80"), "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(QueryV4l2Card, NodesThatAreNoVideoDevice) {
  TempDir dir;
  std::ofstream(dir / "video0") << "Velmora Camera";
  EXPECT_EQ(query_v4l2_card(dir / "video0"), std::nullopt);  // a plain file does not answer
  EXPECT_EQ(query_v4l2_card(dir / "video9"), std::nullopt);  // does not exist
  EXPECT_EQ(query_v4l2_card("/dev/null"), std::nullopt);     // a device of another kind
  ASSERT_EQ(::mkfifo((dir / "video1").c_str(), 0600), 0);
  EXPECT_EQ(query_v4l2_card(dir / "video1"), std::nullopt);  // a pipe with no writer does not hold the probe

  ProbeEnv env;  // the real capability query on the fixture folder
  env.dev_dir = dir.path();
  EXPECT_EQ(find_loopback_camera(env), std::nullopt);
}

TEST(DetectVcamSupport, NotInstalledWithTheHint) {
  FakeDevices fake;
  fake.add("video0", "Integrated Webcam");
  auto env = fake.env();
  ASSERT_TRUE(write_file_atomic(env.os_release, "ID=ubuntu\nID_LIKE=debian\n"));
  const Prefs prefs{true, Source::BankAvatar, "usb-1"};
  const VcamStatus s = detect_vcam_support(prefs, env);
  EXPECT_TRUE(s.supported);
  EXPECT_FALSE(s.installed);
  EXPECT_EQ(s.backend, Backend::V4l2);
  EXPECT_EQ(s.state, VcamState::NotInstalled);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.setup_command, "sudo apt install v4l2loopback-dkms");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.source, Source::BankAvatar);
  EXPECT_EQ(s.camera_id, "usb-1");
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  EXPECT_EQ(s.face, FaceState::Off);
  EXPECT_EQ(s.fps, 0u);
}

TEST(DetectVcamSupport, InstalledStateFollowsEnabled) {
  FakeDevices fake;
  fake.add("video42", "Velmora Camera");
  auto env = fake.env();
  ASSERT_TRUE(write_file_atomic(env.os_release, "ID=fedora\n"));
  EXPECT_EQ(detect_vcam_support(Prefs{true, Source::Camera, {}}, env).state, VcamState::Starting);
  const VcamStatus off = detect_vcam_support(Prefs{}, env);
  EXPECT_EQ(off.state, VcamState::Off);
  EXPECT_TRUE(off.installed);
  EXPECT_EQ(off.setup_command, "sudo dnf install akmod-v4l2loopback");
}

TEST(DetectVcamSupport, ThisMachine) {
  // The system's own folders: whatever the machine holds, the camera is
  // supported, the state agrees with the probe and the hint with os-release.
  const VcamStatus s = detect_vcam_support(Prefs{});
  EXPECT_TRUE(s.supported);
  EXPECT_EQ(s.state, s.installed ? VcamState::Off : VcamState::NotInstalled);
  EXPECT_EQ(s.installed, find_loopback_camera().has_value());
  EXPECT_EQ(s.setup_command, velmora::setup_hint("camera", read_file("/etc/os-release").value_or("")));
  EXPECT_EQ(s.error, std::nullopt);
}

}  // namespace
}  // namespace velmora::vcam
