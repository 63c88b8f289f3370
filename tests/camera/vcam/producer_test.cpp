// The producer, one iteration at a time on injected clocks: the output it opens
// (and reopens), the pictures it writes (decoded back from YUYV), the webcam it
// manages, the delay buffer, face frames, overlay, preview and status.
#include "base/common/json.hpp"
#include "log_capture.hpp"
#include "support/tempdir.hpp"
#include "camera/vcam/producer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace velmora::vcam {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;

constexpr std::size_t kPicture = 1280 * 720 * 2;

struct ProducerRig {
  AppHandleCell cell;  // never filled: nothing is emitted
  std::shared_ptr<VcamShared> shared;
  SteadyTime now = SteadyTime{} + 1000s;
  std::int64_t wall = 1'700'000'000'000;
  std::int64_t process = 500'000;

  BackendProbe probe{true, true, false, Backend::V4l2};
  bool device_found = true;
  std::optional<std::string> open_error;
  bool broken_output = false;  // the next output's reader is gone: writes fail
  int probes = 0, output_opens = 0, webcam_opens = 0, webcam_stops = 0;
  std::vector<std::optional<std::string>> webcam_ids;
  std::optional<std::string> webcam_error;
  std::shared_ptr<WebcamShared> webcam;  // the open webcam's shared part
  int out_fd = -1;                       // read side of the current output (a memfd)
  std::unique_ptr<Producer> producer;

  ProducerRig(bool enabled = true) {
    VcamStatus s;
    s.supported = true;
    s.installed = true;
    s.enabled = enabled;
    s.state = enabled ? VcamState::Starting : VcamState::Off;
    shared = std::make_shared<VcamShared>(s, cell);
    shared->prefs.with([&](Prefs& p) { p.enabled = enabled; });
    signal(SIGPIPE, SIG_IGN);
  }
  ~ProducerRig() {
    producer.reset();
    if (out_fd >= 0) close(out_fd);
  }

  ProducerEnv env() {
    ProducerEnv e;
    e.now = [this] { return now; };
    e.wall_ms = [this] { return wall; };
    e.process_ms = [this] { return process; };
    e.probe = [this] {
      ++probes;
      return probe;
    };
    e.find_device = [this]() -> std::optional<std::filesystem::path> {
      if (!device_found) return std::nullopt;
      return "/dev/video42";
    };
    e.open_output = [this](const std::filesystem::path&) -> std::expected<int, std::string> {
      ++output_opens;
      if (open_error) return std::unexpected(*open_error);
      if (broken_output) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        close(fds[0]);
        return fds[1];
      }
      const int fd = memfd_create("vcam-output", 0);
      if (out_fd >= 0) close(out_fd);
      out_fd = dup(fd);
      return fd;
    };
    e.open_webcam =
        [this](const std::optional<std::string>& id) -> std::expected<std::unique_ptr<WebcamHandle>, std::string> {
      ++webcam_opens;
      webcam_ids.push_back(id);
      if (webcam_error) return std::unexpected(*webcam_error);
      auto h = std::make_unique<WebcamHandle>();
      webcam = h->shared;
      return h;
    };
    e.stop_webcam = [this](std::unique_ptr<WebcamHandle>) { ++webcam_stops; };
    return e;
  }
  Producer& start() {
    producer = std::make_unique<Producer>(shared, env());
    return *producer;
  }
  void advance(std::chrono::milliseconds d) {
    now += d;
    wall += d.count();
    process += d.count();
  }
  // Steps `count` iterations `period` apart (advancing the clocks after each).
  unsigned run(int count, std::chrono::milliseconds period = 33ms) {
    unsigned rate = 0;
    for (int i = 0; i < count; ++i) {
      rate = step();
      advance(period);
    }
    return rate;
  }
  // One iteration; what it wrote is collected (the output keeps only the last picture).
  unsigned step() {
    const unsigned rate = producer->step();
    collect();
    return rate;
  }
  void collect() {
    if (out_fd < 0) return;
    const off_t end = lseek(out_fd, 0, SEEK_END);
    if (end < static_cast<off_t>(kPicture)) return;
    pictures += static_cast<std::size_t>(end) / kPicture;
    last.resize(kPicture);
    EXPECT_EQ(pread(out_fd, last.data(), kPicture, end - static_cast<off_t>(kPicture)), static_cast<ssize_t>(kPicture));
    // The descriptors share one offset: the producer writes at 0 again.
    EXPECT_EQ(ftruncate(out_fd, 0), 0);
    lseek(out_fd, 0, SEEK_SET);
  }
  void deliver(const Frame& f) {
    ASSERT_TRUE(webcam);
    std::lock_guard lock(webcam->mu);
    webcam->latest = f;
    webcam->frames.fetch_add(1);
  }
  // Pictures written so far.
  std::size_t written() const { return pictures; }
  // The last picture written, decoded.
  Frame last_picture() const {
    EXPECT_EQ(last.size(), kPicture);
    return *camera_frame_to_frame("YUYV", last, 1280, 720);
  }
  std::size_t pictures = 0;
  std::vector<std::uint8_t> last;
  VcamStatus status() const { return shared->status_snapshot(); }
};

std::array<int, 3> bgr(const Frame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &f.data[(x + y * f.width) * 4];
  return {p[0], p[1], p[2]};
}
// A picture goes through scaling (up to 2 levels low when upscaled), YUYV out
// (1) and the test's YUYV decoding (2): pure colours come back within 6.
void expect_near(std::array<int, 3> got, std::array<int, 3> want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 6) << what << " channel " << i;
}

TEST(ProducerOutput, NoDeviceWritesNothingAndProbesEveryThreeSeconds) {
  ProducerRig rig;
  rig.probe.installed = false;
  auto& p = rig.start();
  EXPECT_EQ(rig.step(), 2u);
  EXPECT_EQ(rig.probes, 1);
  EXPECT_EQ(rig.status().state, VcamState::NotInstalled);
  EXPECT_EQ(rig.output_opens, 0);
  rig.run(7, 500ms);  // up to 3 s: not more than 3 s yet
  EXPECT_EQ(rig.probes, 1);
  rig.run(1, 500ms);
  EXPECT_EQ(rig.probes, 2);

  // An installation sets the re-probe flag: the output opens in the next iteration.
  rig.probe.installed = true;
  rig.shared->reprobe.store(true);
  EXPECT_EQ(rig.step(), 30u);
  EXPECT_TRUE(p.output_open());
  EXPECT_TRUE(rig.status().installed);
  EXPECT_EQ(rig.written(), 1u);  // the placeholder, until the webcam gives a picture
}

TEST(ProducerOutput, MissingDeviceAndFailingOpenAreErrors) {
  ProducerRig rig;
  rig.device_found = false;
  LogCapture logs;
  auto& p = rig.start();
  rig.step();
  EXPECT_EQ(rig.status().state, VcamState::Error);
  EXPECT_EQ(rig.status().error, vcam_error(ErrorKind::Missing));

  rig.device_found = true;
  rig.open_error = "/dev/video42: format: Invalid argument";
  rig.advance(3001ms);
  rig.step();
  EXPECT_EQ(rig.status().error, (VcamError{"failed", "V-VC04"}));
  EXPECT_EQ(logs.lines_starting("[vcam] v4l2: /dev/video42: format").size(), 1u);

  rig.open_error.reset();
  rig.advance(3001ms);
  rig.step();
  EXPECT_TRUE(p.output_open());
  // Only a "missing" error is cleared by opening; this one waits for a picture.
  EXPECT_EQ(rig.status().error, (VcamError{"failed", "V-VC04"}));
}

TEST(ProducerOutput, WriteErrorClosesTheOutputAndTheNextProbeReopensIt) {
  ProducerRig rig(false);
  rig.broken_output = true;
  LogCapture logs;
  auto& p = rig.start();
  rig.step();
  EXPECT_FALSE(p.output_open());
  EXPECT_EQ(rig.output_opens, 1);
  EXPECT_EQ(logs.lines_starting("[vcam] push: Broken pipe").size(), 1u);

  rig.broken_output = false;
  rig.run(6, 500ms);
  EXPECT_EQ(rig.output_opens, 1);
  rig.run(2, 500ms);
  EXPECT_EQ(rig.output_opens, 2);
  EXPECT_TRUE(p.output_open());
}

TEST(ProducerOutput, ReprobeFlagClosesAndReopensAtOnce) {
  ProducerRig rig(false);
  rig.start();
  rig.step();
  EXPECT_EQ(rig.output_opens, 1);
  rig.shared->reprobe.store(true);
  rig.step();
  EXPECT_EQ(rig.output_opens, 2);
  EXPECT_FALSE(rig.shared->reprobe.load());
}

TEST(ProducerOutput, OutputFormatRequestAsTheDeviceExpectsIt) {
  velmora::test::TempDir dir;
  const auto node = dir / "video42";
  std::FILE* f = std::fopen(node.c_str(), "w");
  std::fclose(f);
  std::vector<v4l2_format> requests;
  auto fd = open_loopback_output(node, [&](int, unsigned long req, void* arg) {
    EXPECT_EQ(req, static_cast<unsigned long>(VIDIOC_S_FMT));
    requests.push_back(*static_cast<v4l2_format*>(arg));
    return 0;
  });
  ASSERT_TRUE(fd) << fd.error();
  close(*fd);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.type, 2u);
  EXPECT_EQ(r.fmt.pix.width, 1280u);
  EXPECT_EQ(r.fmt.pix.height, 720u);
  EXPECT_EQ(r.fmt.pix.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(r.fmt.pix.field, 1u);
  EXPECT_EQ(r.fmt.pix.bytesperline, 2560u);
  EXPECT_EQ(r.fmt.pix.sizeimage, 1843200u);
  EXPECT_EQ(r.fmt.pix.colorspace, 8u);
  EXPECT_EQ(r.fmt.pix.priv, 0u);
  EXPECT_EQ(r.fmt.pix.flags, 0u);

  // A refused format closes the device again and says why.
  auto refused = open_loopback_output(node, [](int, unsigned long, void*) {
    errno = EINVAL;
    return -1;
  });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("format: Invalid argument"), std::string::npos);
  EXPECT_NE(open_loopback_output(dir / "nothing").error().find("No such file"), std::string::npos);
}

TEST(ProducerPicture, DisabledCameraWritesThePlaceholderTwiceASecondAndIsOff) {
  ProducerRig rig(false);
  rig.shared->update_status([](VcamStatus& s) { s.state = VcamState::Starting; });
  auto& p = rig.start();
  EXPECT_EQ(rig.run(3, 500ms), 2u);
  EXPECT_EQ(rig.written(), 3u);
  EXPECT_EQ(rig.status().state, VcamState::Off);
  EXPECT_EQ(rig.status().fps, 0u);
  EXPECT_EQ(rig.webcam_opens, 0);
  const Frame f = rig.last_picture();
  expect_near(bgr(f, 5, 5), {0x0F, 0x0B, 0x0B}, "background");
  expect_near(bgr(f, 640, 420), {255, 255, 255}, "letter");
  EXPECT_TRUE(rig.shared->preview.get().empty());  // no picture, no preview
  (void)p;
}

// The placeholder is converted once and its bytes written again at each step:
// after the webcam's pictures (whose conversion shares the output's buffer) it
// is still exactly the placeholder, and the preview empties with each switch off.
TEST(ProducerPicture, PlaceholderStaysExactBetweenWebcamPictures) {
  ProducerRig rig;
  rig.start();
  std::vector<std::uint8_t> placeholder;
  frame_to_yuyv_bytes(placeholder_frame(), 1280, 720, placeholder);
  auto set_enabled = [&](bool on) { rig.shared->prefs.with([&](Prefs& p) { p.enabled = on; }); };
  for (int round = 0; round < 2; ++round) {
    set_enabled(true);
    rig.step();
    for (int i = 0; i < 5; ++i) {
      rig.deliver(solid_frame(1280, 720, 0xFF0000));
      rig.run(1, 100ms);
    }
    expect_near(bgr(rig.last_picture(), 640, 360), {0, 0, 255}, "red webcam");
    EXPECT_EQ(rig.shared->preview.get().size(), 230400u);

    set_enabled(false);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rig.run(1, 500ms), 2u);
      ASSERT_EQ(rig.last.size(), placeholder.size());
      EXPECT_TRUE(rig.last == placeholder) << "round " << round << ", step " << i;
      EXPECT_TRUE(rig.shared->preview.get().empty()) << "round " << round << ", step " << i;
    }
  }
}

TEST(ProducerPicture, WebcamPictureGoesLiveWithFpsOverlayAndMirroredPreview) {
  ProducerRig rig;
  rig.shared->prefs.with([](Prefs& p) { p.camera_id = "2"; });
  rig.start();
  EXPECT_EQ(rig.step(), 30u);
  ASSERT_EQ(rig.webcam_ids, (std::vector<std::optional<std::string>>{"2"}));
  EXPECT_EQ(rig.status().state, VcamState::Starting);

  // A 640 x 480 picture: left half red, right half blue.
  Frame pic = solid_frame(640, 480, 0xFF0000);
  for (std::uint32_t y = 0; y < 480; ++y)
    for (std::uint32_t x = 320; x < 640; ++x) put_pixel(pic, x, y, 0x0000FF);
  rig.deliver(pic);
  // An opaque green overlay of 10 x 5 at the bottom-left corner, 24 px in.
  auto ov = std::make_shared<VcamOverlay>();
  ov->width = 10;
  ov->height = 5;
  for (int i = 0; i < 50; ++i) ov->rgba.insert(ov->rgba.end(), {0, 255, 0, 255});
  rig.shared->overlay.set(ov);

  rig.run(32);
  EXPECT_EQ(rig.status().state, VcamState::Live);
  EXPECT_EQ(rig.status().error, std::nullopt);
  EXPECT_GE(rig.status().fps, 30u);  // 33 pictures in 1.02 s
  EXPECT_LE(rig.status().fps, 33u);
  const Frame f = rig.last_picture();
  expect_near(bgr(f, 100, 100), {0, 0, 255}, "red half");
  expect_near(bgr(f, 1200, 100), {255, 0, 0}, "blue half");
  expect_near(bgr(f, 28, 720 - 24 - 3), {0, 255, 0}, "overlay");
  expect_near(bgr(f, 22, 720 - 24 - 3), {0, 0, 255}, "left of the overlay");
  expect_near(bgr(f, 28, 720 - 24 - 7), {0, 0, 255}, "above the overlay");

  // The preview: 320 x 180 RGBA, mirrored (the blue half on the left), no overlay.
  const auto preview = rig.shared->preview.get();
  ASSERT_EQ(preview.size(), 230400u);
  auto at = [&](int x, int y) {
    return std::array<int, 4>{preview[(y * 320 + x) * 4], preview[(y * 320 + x) * 4 + 1],
                              preview[(y * 320 + x) * 4 + 2], preview[(y * 320 + x) * 4 + 3]};
  };
  // The webcam's picture was scaled up to the output, then down: within 2, and opaque.
  auto expect_rgba = [&](int x, int y, std::array<int, 4> want) {
    const auto got = at(x, y);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2) << x << "," << y << " channel " << i;
    EXPECT_EQ(got[3], 255);
  };
  expect_rgba(10, 50, {0, 0, 255, 255});
  expect_rgba(310, 50, {255, 0, 0, 255});
  expect_rgba(310, 175, {255, 0, 0, 255});  // where the overlay would be after mirroring
}

TEST(ProducerWebcam, OpenFailuresShowAsTheirClass) {
  struct Case {
    const char* message;
    VcamState state;
    VcamError error;
  };
  for (const auto& c : std::vector<Case>{
           {"/dev/video0: access is denied", VcamState::Privacy, {"privacy", "V-VC05"}},
           {"noCamera", VcamState::NoCamera, {"noCamera", "V-VC08"}},
           {"/dev/video0: the camera is in use by another application", VcamState::Error, {"inUse", "V-VC09"}},
           {"timeout", VcamState::Error, {"inUse", "V-VC09"}},
           {"Timeout", VcamState::Error, {"failed", "V-VC04"}},
           {"nocamera", VcamState::Error, {"failed", "V-VC04"}},
           {"/dev/video0: no such camera", VcamState::Error, {"failed", "V-VC04"}}}) {
    ProducerRig rig;
    rig.webcam_error = c.message;
    rig.start();
    rig.step();
    EXPECT_EQ(rig.status().state, c.state) << c.message;
    EXPECT_EQ(rig.status().error, c.error) << c.message;
  }
}

TEST(ProducerWebcam, SilentWebcamIsInUseAfterSixSecondsAndRetriedFiveSecondsLater) {
  ProducerRig rig;
  LogCapture logs;
  auto& p = rig.start();
  rig.run(1, 1000ms);
  EXPECT_EQ(rig.webcam_opens, 1);
  rig.run(6, 1000ms);  // up to 6 s since the open: not more than 6 s
  EXPECT_TRUE(p.webcam_open());
  rig.run(1, 1000ms);
  EXPECT_FALSE(p.webcam_open());
  EXPECT_EQ(rig.webcam_stops, 1);
  EXPECT_EQ(rig.status().state, VcamState::Error);
  EXPECT_EQ(rig.status().error, in_use_error());
  EXPECT_EQ(logs.lines_starting("[vcam] webcam: no image after 7s (failed false)").size(), 1u);
  rig.run(5, 1000ms);
  EXPECT_EQ(rig.webcam_opens, 1);
  rig.run(1, 1000ms);
  EXPECT_EQ(rig.webcam_opens, 2);
  // With an error standing, the new attempt does not claim "starting".
  EXPECT_EQ(rig.status().state, VcamState::Error);
}

TEST(ProducerWebcam, ReportedFailureBeforeTheFirstPictureAndCameraChange) {
  ProducerRig rig;
  auto& p = rig.start();
  rig.step();
  rig.webcam->failed.store(true);
  rig.step();
  EXPECT_EQ(rig.status().error, in_use_error());
  EXPECT_EQ(rig.webcam_stops, 1);
  // A new camera id is tried at once, without the 5 s pause.
  rig.shared->prefs.with([](Prefs& pr) { pr.camera_id = "1"; });
  rig.step();
  EXPECT_EQ(rig.webcam_opens, 2);
  EXPECT_EQ(rig.webcam_ids.back(), std::optional<std::string>("1"));
  // Switching the camera off lets the webcam go.
  rig.shared->prefs.with([](Prefs& pr) { pr.enabled = false; });
  rig.step();
  EXPECT_FALSE(p.webcam_open());
}

// What a webcam delivered is never shown after it is given up: a camera that
// fails, then reopens on a device another program holds, shows the placeholder
// (its delayed pictures gone too), and its error stands, through the status
// refreshes, until a picture of a working webcam arrives.
TEST(ProducerWebcam, AFailedCameraLeavesNoStalePictureAndItsErrorStandsUntilANewPicture) {
  ProducerRig rig;
  LogCapture logs;
  auto& p = rig.start();
  rig.step();
  rig.shared->delay_target_ms.store(500);
  for (int i = 0; i < 40; ++i) {
    rig.deliver(solid_frame(1280, 720, 0xFF0000));
    rig.run(1);
  }
  EXPECT_EQ(rig.status().state, VcamState::Live);
  expect_near(bgr(rig.last_picture(), 640, 360), {0, 0, 255}, "red webcam");
  EXPECT_GT(p.delay_entries(), 0u);

  // The capture gives up.
  rig.webcam->failed.store(true);
  rig.step();
  EXPECT_FALSE(p.webcam_open());
  EXPECT_EQ(rig.webcam_stops, 1);
  EXPECT_EQ(rig.status().state, VcamState::Error);
  EXPECT_EQ(rig.status().error, (VcamError{"failed", "V-VC04"}));
  EXPECT_EQ(p.delay_entries(), 0u);
  EXPECT_EQ(logs.lines_starting("[vcam] webcam: capture failed after 40 pictures").size(), 1u);
  const std::array<int, 3> placeholder{0x0F, 0x0B, 0x0B};
  expect_near(bgr(rig.last_picture(), 10, 10), placeholder, "placeholder after the failure");

  // Five seconds after the last attempt it opens again, on a device another
  // program now holds; through the status refreshes the error stays, no picture.
  rig.webcam_error = "/dev/video0: the camera is in use by another application";
  rig.run(5 * 30 + 10);
  EXPECT_EQ(rig.webcam_opens, 2);
  EXPECT_EQ(rig.status().state, VcamState::Error);
  EXPECT_EQ(rig.status().error, in_use_error());
  EXPECT_EQ(rig.status().fps, 0u);
  expect_near(bgr(rig.last_picture(), 10, 10), placeholder, "still the placeholder");
  EXPECT_TRUE(rig.shared->preview.get().empty());

  // The device comes back: the next attempt opens it; the error stands until
  // its first picture, then the camera is live again.
  rig.webcam_error.reset();
  rig.run(5 * 30 + 10);
  EXPECT_EQ(rig.webcam_opens, 3);
  EXPECT_EQ(rig.status().state, VcamState::Error);
  for (int i = 0; i < 32; ++i) {
    rig.deliver(solid_frame(1280, 720, 0x00FF00));
    rig.run(1);
  }
  EXPECT_EQ(rig.status().state, VcamState::Live);
  EXPECT_EQ(rig.status().error, std::nullopt);
  expect_near(bgr(rig.last_picture(), 640, 360), {0, 255, 0}, "green webcam");
}

TEST(ProducerWebcam, SwitchingToABrokenCameraDropsTheOldCamerasPicture) {
  ProducerRig rig;
  rig.start();
  rig.step();
  rig.deliver(solid_frame(1280, 720, 0xFF0000));
  rig.run(32);
  EXPECT_EQ(rig.status().state, VcamState::Live);
  // The user picks another webcam (the setter says "starting" and clears the error); it does not open.
  rig.shared->prefs.with([](Prefs& pr) { pr.camera_id = "2"; });
  rig.shared->update_status([](VcamStatus& s) {
    s.camera_id = "2";
    s.state = VcamState::Starting;
    s.error.reset();
  });
  rig.webcam_error = "/dev/video2: no such camera";
  rig.run(40);
  EXPECT_EQ(rig.webcam_ids.back(), std::optional<std::string>("2"));
  EXPECT_EQ(rig.status().state, VcamState::Error);
  EXPECT_EQ(rig.status().error, (VcamError{"failed", "V-VC04"}));
  expect_near(bgr(rig.last_picture(), 10, 10), {0x0F, 0x0B, 0x0B}, "the placeholder, not the old camera's red");
}

TEST(ProducerWebcam, AvatarSourcesWithoutAvatarShowTheWebcam) {
  for (Source src : {Source::OwnAvatar, Source::BankAvatar}) {
    ProducerRig rig;
    rig.shared->prefs.with([&](Prefs& p) { p.source = src; });
    rig.start();
    rig.step();
    EXPECT_EQ(rig.webcam_opens, 1);
    rig.deliver(solid_frame(1280, 720, 0x00FF00));
    rig.run(1);
    expect_near(bgr(rig.last_picture(), 640, 360), {0, 255, 0}, "webcam");
  }
}

TEST(ProducerDelay, RampsAt300MsPerSecondAndTheLivePictureReturnsAtZero) {
  ProducerRig rig;
  auto& p = rig.start();
  rig.step();
  rig.shared->delay_target_ms.store(2000);
  // A picture every 100 ms, each a new grey level (5 times its number, so that
  // the scaling's few levels do not mix up neighbours): 30 ms of delay per step.
  int n = 0;
  auto grey = [](int k) { return (k % 50) * 5; };
  auto steps = [&](int count) {
    for (int i = 0; i < count; ++i) {
      rig.deliver(solid_frame(1280, 720, static_cast<std::uint32_t>(grey(n)) * 0x010101));
      ++n;
      rig.run(1, 100ms);
    }
  };
  steps(11);
  EXPECT_NEAR(p.current_delay(), 10 * 30.0, 0.01);  // the first step has no interval before it
  EXPECT_EQ(rig.status().delay_target_ms, 2000u);
  EXPECT_EQ(rig.status().delay_ms, 300u);  // the refresh at 1 s, after ten 100 ms steps
  steps(70);
  EXPECT_EQ(p.current_delay(), 2000);
  EXPECT_EQ(rig.status().delay_ms, 2000u);
  // Each picture kept at 960 x 540, only as many as the delay needs.
  EXPECT_EQ(p.delay_bytes(), p.delay_entries() * 960 * 540 * 4);
  EXPECT_LE(p.delay_entries(), 22u);
  // The picture shown is 2 s old: 20 pictures back.
  EXPECT_NEAR(bgr(rig.last_picture(), 10, 10)[0], grey(n - 1 - 20), 4);

  // Back to 0: falls at the same rate; the live picture returns at the end.
  rig.shared->delay_target_ms.store(0);
  steps(10);
  EXPECT_NEAR(p.current_delay(), 2000 - 10 * 30.0, 0.01);
  steps(57);
  EXPECT_EQ(p.current_delay(), 0);
  EXPECT_EQ(p.delay_entries(), 0u);
  rig.deliver(solid_frame(1280, 720, 0xFFFFFF));
  rig.run(1);
  expect_near(bgr(rig.last_picture(), 10, 10), {255, 255, 255}, "live again");
}

TEST(ProducerDelay, TargetIsCappedAtFourSeconds) {
  ProducerRig rig;
  rig.start();
  rig.shared->delay_target_ms.store(10000);
  rig.run(32);  // past the first once-a-second refresh
  EXPECT_EQ(rig.status().delay_target_ms, 4000u);
}

TEST(ProducerAvatar, FaceFramesWhileFreshThenTheBankLoop) {
  ProducerRig rig;
  rig.shared->prefs.with([](Prefs& p) { p.source = Source::BankAvatar; });
  auto loop = std::make_shared<AvatarLoop>();
  loop->frames = {solid_frame(64, 36, 0x0000FF), solid_frame(64, 36, 0xFF0000)};
  loop->fps = 2;
  rig.shared->bank_avatar.set(loop);
  rig.shared->generation.fetch_add(1);
  rig.start();
  rig.step();
  EXPECT_TRUE(rig.status().bank_ready);
  EXPECT_FALSE(rig.status().avatar_ready);
  EXPECT_EQ(rig.webcam_opens, 0);
  expect_near(bgr(rig.last_picture(), 640, 360), {255, 0, 0}, "loop picture 0 (blue)");
  rig.run(1, 500ms);
  rig.step();
  expect_near(bgr(rig.last_picture(), 640, 360), {0, 0, 255}, "loop picture 1 (red)");

  // A face frame due 150 ms ago is shown; one 201 ms old is not.
  rig.shared->push_face_frame(solid_frame(64, 36, 0x00FF00), rig.process - 150);
  rig.step();
  expect_near(bgr(rig.last_picture(), 640, 360), {0, 255, 0}, "face frame");
  rig.advance(51ms);
  rig.step();
  expect_near(bgr(rig.last_picture(), 640, 360), {0, 0, 255}, "stale face frame gives way to the loop");
  // A face frame not yet due waits in the queue.
  rig.shared->push_face_frame(solid_frame(64, 36, 0x00FF00), rig.process + 100);
  rig.step();
  EXPECT_EQ(rig.shared->face_frames.with([](auto& q) { return q.size(); }), 1u);
}

TEST(ProducerAvatar, UndecodableLoopPictureKeepsThePreviousOne) {
  ProducerRig rig;
  rig.shared->prefs.with([](Prefs& p) { p.source = Source::OwnAvatar; });
  // Piece 0: a JPEG of blue; piece 1: bytes that do not decode.
  Frame blue = solid_frame(32, 32, 0x0000FF);
  tjhandle h = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(h, blue.data.data(), 32, 0, 32, TJPF_BGRA, &jpeg, &size, TJSAMP_444, 95, 0), 0);
  auto loop = std::make_shared<AvatarLoop>();
  loop->data.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(h);
  loop->data.insert(loop->data.end(), {0xFF, 0xD8, 0xFF, 0x00});
  loop->pieces = {{0, size}, {size, size + 4}};
  loop->fps = 1;
  rig.shared->own_avatar.set(loop);
  rig.shared->generation.fetch_add(1);
  rig.start();
  rig.step();
  EXPECT_TRUE(rig.status().avatar_ready);
  expect_near(bgr(rig.last_picture(), 640, 360), {255, 0, 0}, "picture 0");
  rig.advance(1000ms);
  rig.step();
  expect_near(bgr(rig.last_picture(), 640, 360), {255, 0, 0}, "picture 1 does not decode: picture 0 stays");
  EXPECT_EQ(rig.webcam_opens, 0);
}

}  // namespace
}  // namespace velmora::vcam
