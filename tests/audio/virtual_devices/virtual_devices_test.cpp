/*
 * Runs the command-line entry points for the virtual devices and the driver against a fake sound
 * server and string streams, and compares exit statuses and printed text exactly. The state set on
 * a FakePulse, such as server_up or a missing tool, decides which path a command takes. The driver
 * status tests first build a folder in a TempDir and name it in VELMORA_DRIVER_DIR, because the
 * bundled version is read from there. Failures carry a kind and a code, joined by a unit separator
 * inside the program and by a space on the command line.
 */
#include "audio/virtual_devices/virtual_devices.hpp"

#include "base/common/json.hpp"
#include "audio/sound_server/fake_tools.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace velmora::virtual_devices;
using velmora::test::FakePulse;
using velmora::test::ScopedEnv;
using velmora::test::TempDir;

// The number in the code is one above the argument: 2 gives 03, 5 gives 06, 7 gives 08. The escape
// \x1f ends before the V because V is no hex digit; a code starting with a letter from A to F
// would be swallowed into it.
TEST(FailureTexts, KindSeparatorCode) {
  EXPECT_EQ(cable_failure_text(2), "failed\x1fV-VB03");
  EXPECT_EQ(cable_failure_text(5), "unsupported\x1fV-VB06");
  EXPECT_EQ(driver_failure_text(5), "unsupported\x1fV-VA06");
  EXPECT_EQ(driver_failure_text(7), "needsApproval\x1fV-VA08");
  // The refusal while a translation runs is a bare word without separator or code, and it comes
  // ahead of the unsupported answer that false gets.
  EXPECT_EQ(install_driver(true).error(), "translation_on");
  EXPECT_EQ(install_driver(false).error(), "unsupported\x1fV-VA06");
}

TEST(InstallVirtualMicCli, OkTwiceThenFailure) {
  FakePulse p;
  std::ostringstream out;
  EXPECT_EQ(run_install_virtual_mic(p, out), 0);
  // The same fake is used again, so this run meets what the first one left and must still succeed.
  EXPECT_EQ(run_install_virtual_mic(p, out), 0);
  EXPECT_EQ(out.str(), "ok\nok\n");
  FakePulse down;
  down.server_up = false;
  std::ostringstream fail;
  EXPECT_EQ(run_install_virtual_mic(down, fail), 12);
  EXPECT_EQ(fail.str(), "failed V-VB03\n");
}

// The wait is passed in as a callback, so the test counts the pauses between tries instead of
// sitting through them.
TEST(AudioDevicesCli, TriesAndStatuses) {
  {
    FakePulse p;
    std::ostringstream err;
    int waits = 0;
    EXPECT_EQ(run_audio_devices_cli(p, err, [&] { ++waits; }), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(waits, 0);
  }
  {
    FakePulse p;
    // A missing tool ends the command at once with status 2: no wait is made.
    p.tools["pactl"] = false;
    std::ostringstream err;
    int waits = 0;
    EXPECT_EQ(run_audio_devices_cli(p, err, [&] { ++waits; }), 2);
    EXPECT_EQ(err.str(), "velmora: pulseaudio-utils missing\n");
    EXPECT_EQ(waits, 0);
  }
  {
    FakePulse p;
    // The server stays down for the whole run, so the command waits 15 times before it gives up
    // with status 1 and names the problem in brackets.
    p.server_up = false;
    std::ostringstream err;
    int waits = 0;
    EXPECT_EQ(run_audio_devices_cli(p, err, [&] { ++waits; }), 1);
    EXPECT_EQ(err.str(), "velmora: virtual audio devices not created (no_server)\n");
    EXPECT_EQ(waits, 15);
  }
}

TEST(LabelCableCli, AlwaysNotFound) {
  // Further options after --label-cable leave the answer as it is.
  for (auto args : {std::vector<std::string>{"velmora-translate", "--label-cable"},
                    std::vector<std::string>{"velmora-translate", "--label-cable", "--dry-run", "--elevated"}}) {
    std::ostringstream out;
    run_label_cable_cli(args, out);
    EXPECT_EQ(out.str(), "NotFound\n");
  }
}

TEST(DriverCli, OptionsAndPrecedence) {
  struct Case {
    std::vector<std::string> args;
    // Empty when the arguments hold no driver option that run_driver_cli recognises; nothing is
    // printed then. An option must match as a whole word, so --driver-status=1 is not one.
    std::optional<int> status;
    std::string out, err;
  };
  const std::string not_built = "driver Velmora Audio não compilado (feature velmora-driver)\n";
  // Install wins over status when both are given, hence 25 and not the status report. A tone
  // frequency that is missing, not a number or too low (15) falls back to 1000 Hz, while 440.5 and
  // 20000 are kept as given. The tone line goes to out before the failure goes to err.
  const Case cases[] = {
      {{"velmora-translate"}, std::nullopt, "", ""},
      {{"velmora-translate", "--driver-status=1"}, std::nullopt, "", ""},
      {{"velmora-translate", "--driver-status", "--install-driver"}, 25, "unsupported V-VA06\n", ""},
      {{"velmora-translate", "--uninstall-driver"}, 25, "unsupported V-VA06\n", ""},
      {{"velmora-translate", "--driver-tone", "440"}, 1, "tom de 440 Hz por 10 s no Velmora Microphone\n", not_built},
      {{"velmora-translate", "--driver-tone", "440.5"},
       1,
       "tom de 440.5 Hz por 10 s no Velmora Microphone\n",
       not_built},
      {{"velmora-translate", "--driver-tone", "15"}, 1, "tom de 1000 Hz por 10 s no Velmora Microphone\n", not_built},
      {{"velmora-translate", "--driver-tone", "abc"}, 1, "tom de 1000 Hz por 10 s no Velmora Microphone\n", not_built},
      {{"velmora-translate", "--driver-tone"}, 1, "tom de 1000 Hz por 10 s no Velmora Microphone\n", not_built},
      {{"velmora-translate", "--driver-tone", "20000"},
       1,
       "tom de 20000 Hz por 10 s no Velmora Microphone\n",
       not_built},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run_driver_cli(c.args, out, err), c.status) << c.args.back();
    EXPECT_EQ(out.str(), c.out) << c.args.back();
    EXPECT_EQ(err.str(), c.err) << c.args.back();
  }
}

TEST(DriverCli, StatusRecordAndBundledVersion) {
  TempDir dir;
  ScopedEnv env("VELMORA_DRIVER_DIR", dir.path().c_str());
  std::ofstream(dir / "velmora_audio.inf") << "x";
  std::ofstream(dir / "VERSION") << "1.4.2\n";
  // One of the two files alone is not a driver folder.
  EXPECT_EQ(driver_status()["bundledVersion"], nullptr);
  // With both files present the folder counts, and the same VERSION text 1.4.2 is now reported as
  // 1.4. The folder has to be looked at again on each call for this second reading to differ from
  // the first.
  std::ofstream(dir / "velmora_audio.sys") << "x";
  std::ostringstream out, err;
  EXPECT_EQ(run_driver_cli({"velmora-translate", "--driver-status"}, out, err), 1);
  // The whole text is compared, so key order, the two-space indentation and the closing newline
  // are all fixed here.
  EXPECT_EQ(
      out.str(),
      "{\n  \"arch\": \"x64\",\n  \"bundledVersion\": \"1.4\",\n  \"compatible\": false,\n  \"installed\": false,\n"
      "  \"latencyMs\": null,\n  \"micInUse\": false,\n  \"micUnderruns\": null,\n  \"needsApproval\": false,\n"
      "  \"speakerInUse\": false,\n  \"supported\": false,\n  \"updateAvailable\": false,\n  \"version\": null\n}\n");
}

TEST(DriverCli, DriverFolderVariableMustBeText) {
  TempDir dir;
  for (const char* f : {"velmora_audio.inf", "velmora_audio.sys"}) std::ofstream(dir / f) << "x";
  std::ofstream(dir / "VERSION") << "2.3\n";
  {
    ScopedEnv env("VELMORA_DRIVER_DIR", dir.path().c_str());
    EXPECT_EQ(driver_status()["bundledVersion"], "2.3");
  }
  // The byte 0xff never occurs in UTF-8, so this path is a valid folder name on Linux but not
  // text. The folder gets the complete set of files, which leaves the name as the only cause for a
  // null version.
  const std::string bad = dir.path().string() + "/\xff";
  std::filesystem::create_directory(bad);
  for (const char* f : {"velmora_audio.inf", "velmora_audio.sys"}) std::ofstream(bad + "/" + f) << "x";
  std::ofstream(bad + "/VERSION") << "2.4\n";
  ScopedEnv env("VELMORA_DRIVER_DIR", bad.c_str());
  EXPECT_EQ(driver_status()["bundledVersion"], nullptr);
}

TEST(DriverVersion, Parsing) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Only the first two parts count: 3 becomes 3.0 and 1.2.3 becomes 1.2. Leading zeros, a plus
  // sign and blanks around a part are dropped, including the no-break and ideographic spaces. A
  // part of 65536, one more than 16 bits hold, refuses the whole text, as does a negative one.
  for (auto c : {Case{"2.10", "2.10"}, Case{"02.1", "2.1"}, Case{"3", "3.0"}, Case{"1.2.3", "1.2"},
                 Case{" +1 . 2 \n", "1.2"}, Case{"\u00a02.5\u3000\n", "2.5"}, Case{"65536.0", std::nullopt},
                 Case{"a.b", std::nullopt}, Case{"", std::nullopt}, Case{"1.-2", std::nullopt}})
    EXPECT_EQ(parse_driver_version(c.text), c.want) << c.text;
  EXPECT_EQ(driver_resource_dir("/opt/v"), std::filesystem::path("/opt/v/resources/driver/windows/x64"));
}
