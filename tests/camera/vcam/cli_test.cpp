// The camera's command-line modes, run as the executable itself in a private
// home (no display): what each prints, its exit status, and that no window and
// no log file come of it. The argument rules are checked on the functions.
#include "support/camera/pipewire_camera.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"
#include "camera/vcam/cli.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

namespace velmora::vcam {
namespace {

using velmora::test::TempDir;

// Checks the command-line modes on two levels. The first tests call the argument, bitmap and test
// pattern functions directly, with a CliEnv that catches the output and replaces the microphone
// installer. The others, built only when VELMORA_EXE is defined, start the program through a shell
// in a temporary home and judge its standard output, its exit status and the files left behind. A
// status seen there has passed through the system and keeps only its low 8 bits.
TEST(CameraCliArgs, TestLength) {
  struct Case {
    std::vector<std::string> args;
    std::uint64_t seconds;
  };
  // A number is held between 1 and 120, and one too large for any integer type still counts as
  // large and gives 120. Without a usable number, as with "+", "-3" or a following option, the
  // length is 5.
  for (const auto& c : std::vector<Case>{{{"x", "--camera-test", "0"}, 1},
                                         {{"x", "--camera-test", "500"}, 120},
                                         {{"x", "--camera-test", "+7"}, 7},
                                         {{"x", "--camera-test", "--webcam"}, 5},
                                         {{"x", "--camera-test", "+"}, 5},
                                         {{"x", "--camera-test", "-3"}, 5},
                                         {{"x", "--camera-test"}, 5},
                                         {{"x", "--camera-test", "99999999999999999999999"}, 120}})
    EXPECT_EQ(camera_test_seconds(c.args), c.seconds) << c.args.back();
}

TEST(CameraCliArgs, OnlyTheFiveModesAreHandled) {
  std::ostringstream out;
  CliEnv env;
  // Output goes to a string, so the test can also show that nothing was printed.
  env.out = &out;
  // These options only go with a mode; alone they yield no status, which is different from a
  // status of 0.
  EXPECT_EQ(camera_cli({"velmora", "--formats", "--webcam", "--save", "x.bmp"}, env), std::nullopt);
  // The whole argument has to match, not just its beginning.
  EXPECT_FALSE(camera_cli_applies({"velmora", "--camera-statusx"}));
  EXPECT_EQ(out.str(), "");
}

TEST(CameraCliArgs, InstallModesAndTheMicrophoneInstaller) {
  int mic_runs = 0;
  CliEnv env;
  // Counts its runs and returns 3, which shows up in the combined status below.
  env.install_virtual_mic = [&] {
    ++mic_runs;
    return 3;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    int mic_runs;
    const char* line;
  };
  // An unsupported camera installation gives 600, and the microphone installer's 3 is added to it:
  // 603. With --install-driver the status is 625 and the microphone installer is not run, although
  // it was asked for. Uninstalling wins over --camera-status and gives 35.
  for (const auto& c :
       std::vector<Case>{{{"v", "--install-camera"}, 600, 0, "camera unsupported V-VC06\n"},
                         {{"v", "--install-camera", "--install-virtual-mic"}, 603, 1, "camera unsupported V-VC06\n"},
                         {{"v", "--install-virtual-mic", "--install-camera", "--install-driver"},
                          625,
                          0,
                          "camera unsupported V-VC06\n"},
                         {{"v", "--uninstall-camera", "--camera-status"}, 35, 0, "unsupported V-VC06\n"}}) {
    std::ostringstream out;
    // The stream lives for one case only, so env must be pointed at the new one each time.
    env.out = &out;
    mic_runs = 0;
    // Called directly, the function returns the full status; 600 would not survive as an exit
    // status.
    EXPECT_EQ(camera_cli(c.args, env), c.status);
    EXPECT_EQ(mic_runs, c.mic_runs);
    EXPECT_EQ(out.str(), c.line);
  }
}

TEST(CameraCliArgs, BmpHeader) {
  Frame f = solid_frame(3, 2, 0x102030);
  const auto b = bmp_bytes(f);
  // 14 bytes of file header and 40 of picture header make 54; the pixels take 3 * 2 * 4 = 24.
  ASSERT_EQ(b.size(), 54u + 24u);
  // BMP numbers are little-endian. The top byte is widened to unsigned before its shift, because a
  // byte of 128 or more, as in the negative height, would not fit a signed int.
  auto u32 = [&](std::size_t o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | std::uint32_t(b[o + 3]) << 24; };
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(u32(2), 78u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(static_cast<std::int32_t>(u32(18)), 3);
  // A negative height marks rows stored from top to bottom, the order in which the frame holds
  // them.
  EXPECT_EQ(static_cast<std::int32_t>(u32(22)), -2);
  EXPECT_EQ(b[26] | b[27] << 8, 1);
  EXPECT_EQ(b[28] | b[29] << 8, 32);
  EXPECT_EQ(u32(34), 24u);
  // Pixels per metre, about 72 to the inch.
  EXPECT_EQ(u32(38), 2835u);
  EXPECT_EQ(b[54], 0x30);  // B, G, R, A as in the frame
  EXPECT_EQ(b[56], 0x10);
}

TEST(CameraCliArgs, TestPatternBarsMovingBarAndMark) {
  const Frame f = test_pattern_frame(2);
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    // Pixels are stored as B, G, R, A, so they are read backwards to compare as R, G, B.
    const std::uint8_t* p = &f.data[(x + y * 1280) * 4];
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  EXPECT_EQ(px(0, 400), (std::array<int, 3>{192, 192, 192}));
  // One seventh of 1280 is 182.86, so column 183 is just past it and already has the second
  // colour.
  EXPECT_EQ(px(183, 400), (std::array<int, 3>{192, 192, 0}));
  EXPECT_EQ(px(1279, 400), (std::array<int, 3>{0, 0, 192}));
  EXPECT_EQ(px(16, 400), (std::array<int, 3>{255, 255, 255}));  // the bar at 8 * 2
  // The moving bar covers columns 16 to 23 in frame 2; column 24 shows the first colour again.
  EXPECT_EQ(px(23, 700), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(px(24, 700), (std::array<int, 3>{192, 192, 192}));
  EXPECT_EQ(px(1135, 90), (std::array<int, 3>{11, 11, 15}));  // inside the mark's square
}

#ifdef VELMORA_EXE
struct ExeRun {
  // Stays -1 when the program could not be started or was ended by a signal, so it cannot be
  // mistaken for an exit status.
  int status = -1;
  std::string out;
};

// Runs the executable with these arguments in an empty home, without a display.
ExeRun run_exe(const TempDir& home, const std::string& args) {
  // env -i drops the caller's whole environment, display included, and leaves just HOME and PATH.
  // The cd makes a relative --save name land in the home, and standard error is discarded so that
  // out holds standard output alone.
  const std::string cmd = "cd '" + home.path().string() + "' && env -i HOME='" + home.path().string() +
                          "' PATH=/usr/bin:/bin '" VELMORA_EXE "' " + args + " 2>/dev/null";
  ExeRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  while (auto n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Looks into subfolders too, so a log file deep in the home is noticed. A home without any entry
// passes.
bool nothing_written(const TempDir& home) {
  // Only what the test itself puts there: no log folder, no settings.
  for (auto& e : std::filesystem::recursive_directory_iterator(home.path()))
    if (e.path().filename() != "pattern.bmp") return false;
  return true;
}

TEST(CameraCliExe, StatusIsAnOrderedRecordAndFailsWithoutTheDevice) {
  TempDir home;
  ExeRun r = run_exe(home, "--camera-status");
  // Compared as text and not as parsed JSON, so the order of the keys and the indentation are
  // fixed as well.
  EXPECT_EQ(r.out,
            "{\n  \"arch\": \"x64\",\n  \"backend\": \"v4l2\",\n  \"bundledVersion\": null,\n  \"installed\": false,\n"
            "  \"needsApproval\": false,\n  \"privacyDenied\": false,\n  \"supported\": true,\n"
            "  \"updateAvailable\": false,\n  \"version\": null,\n  \"windowsBuild\": 0\n}\n");
  EXPECT_EQ(r.status, 1);  // no loopback device on this machine
  EXPECT_TRUE(nothing_written(home));
}

TEST(CameraCliExe, ListAndInstallModes) {
  TempDir home;
  ExeRun list = run_exe(home, "--camera-list --formats");
  EXPECT_EQ(list.status, 0);
  // The machine may or may not have cameras, so only the form of the list is checked.
  EXPECT_TRUE(nlohmann::json::parse(list.out).is_array()) << list.out;
  ExeRun install = run_exe(home, "--install-camera --install-driver --install-virtual-mic");
  EXPECT_EQ(install.out, "camera unsupported V-VC06\n");
  // 625 % 256 = 113 is what the caller of the process sees.
  EXPECT_EQ(install.status, 625 % 256);
  ExeRun uninstall = run_exe(home, "--uninstall-camera");
  EXPECT_EQ(uninstall.out, "unsupported V-VC06\n");
  EXPECT_EQ(uninstall.status, 35);
  EXPECT_TRUE(nothing_written(home));
}

TEST(CameraCliExe, PatternSelfTestSavesTheLastFrame) {
  TempDir home;
  // A length of 0 is raised to one second, so frames are still written and read.
  ExeRun r = run_exe(home, "--camera-test 0 --save pattern.bmp");
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line, last;
  std::vector<std::string> progress;
  while (std::getline(lines, line)) {
    if (line.starts_with("frame ")) progress.push_back(line);
    // After the loop this holds the last line, which is the JSON result.
    last = line;
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress[0].starts_with("frame 0: compose+NV12+ring ")) << progress[0];
  // A slow machine may not reach frame 30 within the second, so the next progress line is checked
  // only if it came.
  if (progress.size() > 1) {
    EXPECT_TRUE(progress[1].starts_with("frame 30: ")) << progress[1];
  }
  EXPECT_NE(r.out.find("saved pattern.bmp\n"), std::string::npos);
  // The ordered type keeps the keys as printed; the plain one would sort them and the comparison
  // below would fail.
  auto result = nlohmann::ordered_json::parse(last);
  std::vector<std::string> keys;
  for (auto& [k, v] : result.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"written", "read", "skipped", "badSizes", "fps", "webcamFrames",
                                            "webcamDecoded", "webcamFps", "inUse"}));
  EXPECT_GT(result["written"].get<int>(), 0);
  EXPECT_GT(result["read"].get<int>(), 0);
  EXPECT_EQ(result["badSizes"].get<int>(), 0);
  EXPECT_EQ(result["webcamFrames"].get<int>(), 0);
  EXPECT_TRUE(result["inUse"].get<bool>());
  EXPECT_EQ(std::filesystem::file_size(home / "pattern.bmp"), 54u + 1280u * 720 * 4);
  EXPECT_TRUE(nothing_written(home));
}

// A camera that exists only inside PipeWire, read through PipeWire's V4L2 layer
// (the program runs under pw-v4l2, as a user would start it): the test source
// offers no MJPEG, NV12 or YUYV, so the first three format requests are refused
// and the fourth streams its RGB pictures. The run is long enough for the
// first picture on a busy machine (none came within 3 s under a load of 40).
TEST(CameraCliExe, APipeWireCameraStreamsThroughItsV4l2Layer) {
  // Without the programs the test is skipped, except where services_expected says they must be
  // present: there it fails.
  if (!velmora::test::PipeWireCamera::available()) {
    if (velmora::test::services_expected()) FAIL() << "pipewire, wireplumber or pipewire-v4l2 is not installed";
    GTEST_SKIP() << "pipewire, wireplumber or pipewire-v4l2 is not installed";
  }
  velmora::test::PipeWireCamera pipewire;
  ASSERT_TRUE(pipewire.ready()) << pipewire.error();
  TempDir home;
  std::string env;
  for (const auto& e : pipewire.client_env())
    if (!e.starts_with("HOME=")) env += " '" + e + "'";
  // The cleared environment knows nothing of the test's PipeWire, so the client variables are
  // passed on one by one.
  const std::string cmd = "cd '" + home.path().string() + "' && env -i HOME='" + home.path().string() +
                          "' PATH=/usr/bin:/bin" + env +
                          " pw-v4l2 '" VELMORA_EXE "' --camera-test 10 --webcam-id 0 --save cam.bmp 2>/dev/null";
  ExeRun r;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::array<char, 4096> buf;
  while (auto n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("webcam:"), std::string::npos) << r.out;
  // The result is a flat object on the last line, so the last brace opens it.
  const std::string last = r.out.substr(r.out.rfind('{'));
  auto result = nlohmann::json::parse(last);
  EXPECT_GT(result["webcamFrames"].get<int>(), 0) << last;
  EXPECT_GT(result["webcamDecoded"].get<int>(), 0) << last;
  // The last picture saved is the camera's (scaled to the output), not the test pattern's bars.
  ASSERT_EQ(std::filesystem::file_size(home / "cam.bmp"), 54u + 1280u * 720 * 4);
  std::ifstream bmp(home / "cam.bmp", std::ios::binary);
  std::vector<std::uint8_t> px(54 + 1280 * 720 * 4);
  bmp.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  Frame saved;
  saved.width = 1280;
  saved.height = 720;
  // The pixels follow the 54 header bytes in the frame's own layout, so they can be copied without
  // flipping rows.
  saved.data.assign(px.begin() + 54, px.end());
  EXPECT_NE(saved, test_pattern_frame(0));
}

TEST(CameraCliExe, MissingWebcamIsReportedAndFailsTheTest) {
  TempDir home;
  // --save comes last and has no file name. Since the webcam is missing, the run prints neither a
  // saved line nor a complaint about saving.
  ExeRun r = run_exe(home, "--camera-test 1 --webcam-id 77 --save");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("webcam: /dev/video77: no such camera\n")) << r.out;
  EXPECT_EQ(r.out.find("saved"), std::string::npos);
  EXPECT_EQ(r.out.find("save:"), std::string::npos);
}
#endif

}  // namespace
}  // namespace velmora::vcam
