// Webcams through a scripted Video4Linux2 camera: ids, the device list without
// our own camera, the order of the format requests, the capture thread's
// pictures, read errors, time-outs and stop.
#include "fake_v4l2.hpp"
#include "log_capture.hpp"
#include "support/eventually.hpp"
#include "support/tempdir.hpp"
#include "camera/vcam/capture.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace velmora::vcam {
namespace {

using test::FakeCamera;
using test::FakeMode;
using test::FakeV4l2;
using velmora::test::eventually;
using velmora::test::TempDir;

// Drives the webcam code through Rig, which pairs a temporary device folder with a FakeV4l2 that
// answers for the paths in it. The early tests check ids, names and the clock on plain functions;
// the later ones list the devices, open cameras and let the capture thread read what push_read has
// queued. That thread runs beside the test, so its shared counters are read after a wait with
// eventually. A handle from webcam_open goes back through stop_webcam, and open descriptors are
// counted after that.
TEST(CameraIndexText, NumbersAndTexts) {
  struct Case {
    const char* id;
    std::optional<std::uint32_t> number;
  };
  // The number must fit 32 bits without a sign: 4294967295 is the last that does, and one more
  // makes the id a text. One leading plus is accepted, but no second one, no minus and no space on
  // either side.
  for (auto c : std::vector<Case>{{"2", 2},
                                  {"+2", 2},
                                  {"0", 0},
                                  {"4294967295", 4294967295u},
                                  {"4294967296", std::nullopt},
                                  {"-1", std::nullopt},
                                  {" 2", std::nullopt},
                                  {"2 ", std::nullopt},
                                  {"+", std::nullopt},
                                  {"", std::nullopt},
                                  {"++2", std::nullopt},
                                  {"/dev/video0", std::nullopt}}) {
    auto i = parse_camera_index(c.id);
    EXPECT_EQ(i.number, c.number) << c.id;
    // A number is written back in its plain form, so "+2" becomes "2", while an id that is no
    // number keeps its exact text.
    EXPECT_EQ(i.text_form(), c.number ? std::to_string(*c.number) : std::string(c.id)) << c.id;
  }
}

TEST(OwnCamera, NameContainsTheProductWordInAnyCase) {
  // The word may stand anywhere in the name, as in "xxVELMORAxx cam", but it must be unbroken:
  // "velmor a" does not match.
  for (auto [name, own] : std::vector<std::pair<const char*, bool>>{{"Velmora Camera", true},
                                                                    {"VELMORA CAMERA", true},
                                                                    {"xxVELMORAxx cam", true},
                                                                    {"velmor a", false},
                                                                    {"Integrated Webcam", false},
                                                                    {"", false}})
    EXPECT_EQ(is_own_camera(name), own) << name;
}

TEST(NowTicks, HundredNanosecondsSince1970) {
  const auto t = now_ticks();
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // One second is 10,000,000 ticks. The two clock readings can fall on either side of a full
  // second, so exact equality would fail now and then.
  EXPECT_NEAR(static_cast<double>(t / 10'000'000), static_cast<double>(s), 2.0);
}

// A device folder with nodes and the fake behind them.
struct Rig {
  TempDir dir;
  std::shared_ptr<FakeV4l2> fake = std::make_shared<FakeV4l2>();
  CaptureEnv env;
  Rig() {
    env.io = fake;
    env.dev_dir = dir.path();
    // Long enough for a loaded machine to open the fake; the time-out test shortens it.
    env.open_wait = std::chrono::milliseconds(5000);
    env.read_timeout = std::chrono::milliseconds(200);
    // No pause between read errors, or the runs of 150 would make the test slow.
    env.error_pause = std::chrono::milliseconds(0);
  }
  // The full path is the key under which the fake knows a camera, so add and push_read must both
  // use this form.
  std::string node(const std::string& name) { return (dir.path() / name).string(); }
  void add(const std::string& name, FakeCamera cam) {
    // An ordinary file stands in for the device node, because the device list is read from the
    // folder. How the camera behaves comes from the fake registered under the same path.
    std::ofstream(dir.path() / name).put('\n');
    fake->add(node(name), std::move(cam));
  }
};

// The default mode is 2 x 2 YUYV at two bytes a pixel, so the 8 bytes from yuyv() are exactly one
// picture.
FakeCamera camera(std::string card, std::vector<FakeMode> modes = {{V4L2_PIX_FMT_YUYV, 2, 2, 30}}) {
  FakeCamera c;
  c.card = std::move(card);
  c.modes = std::move(modes);
  return c;
}

// A 2 x 2 YUYV picture of one grey level.
std::vector<std::uint8_t> yuyv(std::uint8_t y) { return {y, 128, y, 128, y, 128, y, 128}; }

TEST(CameraList, CaptureNodesByNumberWithoutOwnCamera) {
  Rig rig;
  // Added out of order on purpose: sorted as text, video10 would come before video2, while the
  // expected order is 0, 2, 10.
  rig.add("video10", camera("Far Camera"));
  rig.add("video2", camera("Desk Camera"));
  rig.add("video0", camera("Velmora Camera"));
  auto out = camera("Output Only");
  // Without the capture capability a node is left out, even though it opens.
  out.caps = V4L2_CAP_VIDEO_OUTPUT;
  rig.add("video1", out);
  auto locked = camera("Locked");
  // A node that cannot be opened is passed over and must not spoil the rest of the list.
  locked.open_errno = EACCES;
  rig.add("video3", locked);
  // Neither name is "video" followed by a number, so both are ignored although the fake has
  // cameras for them.
  rig.add("videoX", camera("Not A Node"));
  rig.add("media0", camera("Not Video"));

  auto devices = query_capture_devices(rig.env);
  ASSERT_TRUE(devices);
  std::vector<std::string> names;
  for (auto& d : *devices) names.push_back(d.index.text_form() + " " + d.name);
  // The query still holds our own camera; it is missing from the JSON list alone.
  EXPECT_EQ(names, (std::vector<std::string>{"0 Velmora Camera", "2 Desk Camera", "10 Far Camera"}));
  EXPECT_EQ(list_cameras_json(rig.env), R"([{"id":"2","name":"Desk Camera"},{"id":"10","name":"Far Camera"}])");
  EXPECT_EQ(rig.fake->open_fds(), 0);
}

TEST(CameraList, UnreadableFolderIsAnEmptyListAfterAWarning) {
  Rig rig;
  rig.env.dev_dir = rig.dir.path() / "missing";
  test::LogCapture logs;
  // The query hands the failure to its caller, whereas the JSON list turns it into an empty array.
  // The two calls together leave a single warning.
  EXPECT_FALSE(query_capture_devices(rig.env));
  EXPECT_EQ(list_cameras_json(rig.env), "[]");
  EXPECT_EQ(logs.lines_starting("[vcam] camera list: ").size(), 1u);
}

TEST(CameraOpen, ClosestModeInTheRequestedFormat) {
  Rig rig;
  rig.add("video0", camera("Cam", {{V4L2_PIX_FMT_MJPEG, 640, 480, 30},
                                   {V4L2_PIX_FMT_MJPEG, 1280, 720, 15},
                                   {V4L2_PIX_FMT_MJPEG, 1280, 720, 30},
                                   {V4L2_PIX_FMT_MJPEG, 1920, 1080, 60},
                                   {V4L2_PIX_FMT_YUYV, 1280, 720, 60}}));
  // The first request looks at MJPEG only. It picks 1280x720 at 30 over the same size at 15 and
  // over the faster 1080p mode, and the YUYV mode at 60 does not compete.
  auto cam = Camera::open(rig.env, parse_camera_index("0"), webcam_format_requests()[0]);
  ASSERT_TRUE(cam) << cam.error();
  EXPECT_EQ((*cam)->format().name(), "MJPEG");
  EXPECT_EQ((*cam)->format().width, 1280u);
  EXPECT_EQ((*cam)->format().fps, 30u);
  // The list spans both formats, not just the one the camera was opened with.
  auto formats = (*cam)->compatible_formats();
  ASSERT_TRUE(formats);
  EXPECT_EQ(formats->front(), "MJPEG 640x480@30");
  EXPECT_EQ(formats->back(), "YUYV 1280x720@60");

  // The last request takes the highest rate in any format.
  auto fast = Camera::open(rig.env, parse_camera_index("0"), webcam_format_requests()[3]);
  ASSERT_TRUE(fast);
  EXPECT_EQ((*fast)->format().fps, 60u);
  EXPECT_EQ((*fast)->format().name(), "YUYV");  // same rate as MJPEG 1080p, closer to 720p
}

TEST(CameraOpen, RequestsInOrderWhenTheCameraCannotListItsFormats) {
  // Whether or not the camera can report its current format, the same three requests must follow
  // in the same order.
  for (bool no_current_format : {false, true}) {
    Rig rig;
    // With no modes listed there is nothing to choose from beforehand, so a request can only be
    // tried on the camera. MJPEG and NV12 are refused, YUYV is accepted, and no fourth request
    // follows.
    auto c = camera("Cam", {});
    c.accepts = {V4L2_PIX_FMT_YUYV};
    c.no_current_format = no_current_format;
    rig.add("video0", c);
    auto h = webcam_open("0", rig.env);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(rig.fake->set_formats(),
              (std::vector<std::uint32_t>{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV}));
    stop_webcam(std::move(*h));
  }
}

TEST(CameraOpen, ErrorsNameTheirCause) {
  Rig rig;
  auto busy = camera("Busy");
  busy.open_errno = EBUSY;
  rig.add("video0", busy);
  auto denied = camera("Denied");
  denied.open_errno = EACCES;
  rig.add("video1", denied);
  auto no_stream = camera("No stream");
  // This camera opens and fails only when streaming starts, so its descriptor has to be closed on
  // the error path.
  no_stream.streamon_errno = EIO;
  rig.add("video2", no_stream);
  rig.add("video3", camera("Grey only", {{V4L2_PIX_FMT_GREY, 2, 2, 30}}));

  struct Case {
    std::optional<std::string> id;
    std::string contains;
  };
  // "7" is a valid number without a node, while "-1" and "/etc/passwd" are not camera ids at all.
  // The last id begins inside the device folder but ends in "..", so a matching folder prefix is
  // not enough.
  for (const auto& c : std::vector<Case>{{"0", "in use"},
                                         {"1", "access is denied"},
                                         {"2", "stream: Input/output error"},
                                         {"3", "no usable picture format"},
                                         {"7", "no such camera"},
                                         {"-1", "not a camera"},
                                         {"/etc/passwd", "not a camera"},
                                         {rig.node("video9") + "/..", "not a camera"}}) {
    auto h = webcam_open(c.id, rig.env);
    ASSERT_FALSE(h) << c.id.value_or("none");
    EXPECT_NE(h.error().find(c.contains), std::string::npos) << h.error();
  }
  // A capture node named by its path is opened like its index.
  auto by_path = webcam_open(rig.node("video0"), rig.env);
  ASSERT_FALSE(by_path);
  EXPECT_NE(by_path.error().find("in use"), std::string::npos);
  EXPECT_EQ(rig.fake->open_fds(), 0);
}

TEST(CameraOpen, NoCameraWhenOnlyOurOwnExists) {
  Rig rig;
  // An empty folder and one with only our own camera give the same error; a folder that cannot be
  // read gives another text, checked at the end.
  EXPECT_EQ(webcam_open(std::nullopt, rig.env).error(), "noCamera");
  rig.add("video0", camera("velmora camera"));
  EXPECT_EQ(webcam_open(std::nullopt, rig.env).error(), "noCamera");
  rig.env.dev_dir = rig.dir.path() / "missing";
  EXPECT_NE(webcam_open(std::nullopt, rig.env).error().find("device list"), std::string::npos);
}

TEST(Capture, FirstRealCameraNewestPictureOnly) {
  Rig rig;
  rig.add("video0", camera("Velmora Camera"));
  rig.add("video1", camera("Real"));
  test::LogCapture logs;
  auto h = webcam_open(std::nullopt, rig.env);
  ASSERT_TRUE(h) << h.error();
  auto& handle = **h;
  EXPECT_FALSE(take_latest_frame(handle));

  // Luma 16 is black and 235 is white in video range: (235 - 16) * 255 / 219 = 255, the value
  // expected below.
  for (std::uint8_t y : {16, 126, 235}) rig.fake->push_read(rig.node("video1"), yuyv(y));
  // Taking a picture before all three have arrived could yield an earlier one, so the count must
  // reach 3 first.
  ASSERT_TRUE(eventually([&] { return handle.shared->frames.load() == 3; }));
  auto f = take_latest_frame(handle);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data[0], 255);  // the last picture (white); the two before it were dropped
  // Taking a picture empties the slot, so the same one is not handed out twice.
  EXPECT_FALSE(take_latest_frame(handle));
  EXPECT_FALSE(handle.shared->failed.load());
  stop_webcam(std::move(*h));
  // Checked without waiting: the camera must already be released when stop_webcam returns.
  EXPECT_EQ(rig.fake->open_fds(), 0);
  EXPECT_EQ(logs.lines_starting("[vcam] webcam YUYV 2x2").size(), 1u);
  EXPECT_EQ(logs.lines_starting("[vcam] first webcam frame").size(), 1u);
}

TEST(Capture, ReadErrorsGiveUpAfter150InARowAndPicturesResetTheCount) {
  Rig rig;
  rig.add("video0", camera("Cam"));
  const auto node = rig.node("video0");
  // 150 errors, a picture, 150 errors: still capturing.
  for (int i = 0; i < 150; ++i) rig.fake->push_read(node, EIO);
  rig.fake->push_read(node, yuyv(100));
  for (int i = 0; i < 150; ++i) rig.fake->push_read(node, EIO);
  test::LogCapture logs;
  auto h = webcam_open("0", rig.env);
  ASSERT_TRUE(h);
  auto& shared = *(*h)->shared;
  ASSERT_TRUE(eventually([&] { return rig.fake->reads_left(node) == 0; }));
  EXPECT_EQ(shared.frames.load(), 1u);
  EXPECT_FALSE(shared.failed.load());
  // The 151st in a row ends the capture.
  rig.fake->push_read(node, EIO);
  ASSERT_TRUE(eventually([&] { return (*h)->thread.finished(); }));
  EXPECT_TRUE(shared.failed.load());
  // Warnings on the 1st and each 100th error of a run: 1, 100 | 1, 100.
  EXPECT_EQ(logs.lines_starting("[vcam] capture frame: ").size(), 4u);
  stop_webcam(std::move(*h));
}

TEST(Capture, APictureNotYetTakeableIsWaitedForNotCountedAsAnError) {
  Rig rig;
  rig.add("video0", camera("Cam"));
  const auto node = rig.node("video0");
  rig.fake->push_read(node, EAGAIN);
  rig.fake->push_read(node, yuyv(235));
  test::LogCapture logs;
  auto h = webcam_open("0", rig.env);
  ASSERT_TRUE(h);
  ASSERT_TRUE(eventually([&] { return (*h)->shared->frames.load() == 1; }));
  // Only the text of EAGAIN is ruled out; other warnings with this prefix do not fail the test.
  for (const auto& l : logs.lines_starting("[vcam] capture frame: "))
    EXPECT_EQ(l.find("Resource temporarily unavailable"), std::string::npos) << l;
  stop_webcam(std::move(*h));
}

TEST(Capture, UndecodablePicturesAreCountedNotStored) {
  Rig rig;
  rig.add("video0", camera("Cam", {{V4L2_PIX_FMT_MJPEG, 640, 480, 30}}));
  test::LogCapture logs;
  auto h = webcam_open("0", rig.env);
  ASSERT_TRUE(h);
  // FF D8 opens a JPEG but the rest is no picture, so decoding fails. The log line names these 5
  // bytes.
  rig.fake->push_read(rig.node("video0"), std::vector<std::uint8_t>{0xFF, 0xD8, 1, 2, 3});
  ASSERT_TRUE(eventually([&] { return rig.fake->reads_left(rig.node("video0")) == 0; }));
  // An empty queue only means that the bytes were read; decoding comes after that, so the log line
  // needs a wait of its own.
  ASSERT_TRUE(eventually([&] { return !logs.lines_starting("[vcam] webcam frame not decoded").empty(); }));
  EXPECT_EQ(logs.lines_starting("[vcam] webcam frame not decoded")[0],
            "[vcam] webcam frame not decoded (MJPEG 640x480, 5 bytes)");
  // A picture that cannot be decoded neither raises the frame count nor ends the capture.
  EXPECT_EQ((*h)->shared->frames.load(), 0u);
  EXPECT_FALSE((*h)->shared->failed.load());
  stop_webcam(std::move(*h));
}

TEST(Capture, NoAnswerInTimeIsATimeoutAndTheThreadIsToldToStop) {
  Rig rig;
  auto c = camera("Slow", {{V4L2_PIX_FMT_MJPEG, 2, 2, 30}});
  // The open hangs until release_opens, so the short wait below runs out however fast the machine
  // is.
  c.block_open = true;
  rig.add("video0", c);
  rig.env.open_wait = std::chrono::milliseconds(20);
  auto h = webcam_open("0", rig.env);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "timeout");
  rig.fake->release_opens();
  // The abandoned thread opens, sees the stop flag and releases the camera.
  ASSERT_TRUE(eventually([&] { return rig.fake->opens() == 1 && rig.fake->open_fds() == 0; }));
}

}  // namespace
}  // namespace velmora::vcam
