// The virtual devices against the private PulseAudio daemon of the test run.
#include "base/common/json.hpp"
#include "audio/sound_server/process.hpp"
#include "audio/sound_server/report.hpp"
#include "audio/sound_server/sys.hpp"

#include "support/services.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>

using namespace velmora::sound_server;

namespace {

std::string pactl(std::vector<std::string> args) { return run_pactl(args).value_or("<failed>"); }

size_t own_modules() {
  auto l = run_pactl({"list", "short", "modules"});
  return l ? collect_own_modules(*l).size() : 0;
}

// A child writing a steady tone (s16le mono 48 kHz) into a sink until killed;
// a null sink's monitor only carries sound while something plays into it.
class TonePlayer {
 public:
  explicit TonePlayer(const std::string& sink) {
    signal(SIGPIPE, SIG_IGN);  // as the application does: a dead child is a write error
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      execlp("pacat", "pacat", "--playback", ("--device=" + sink).c_str(), "--format=s16le", "--rate=48000",
             "--channels=1", "--latency-msec=50", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    fd_ = fds[1];
    writer_ = std::thread([this] {
      std::vector<int16_t> buf(4800);
      size_t n = 0;
      while (!stop_) {
        for (auto& s : buf)
          s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(n++) / 48000));
        if (write(fd_, buf.data(), buf.size() * 2) < 0) break;
      }
    });
  }
  ~TonePlayer() {
    stop_ = true;
    if (pid_ > 0) kill(pid_, SIGTERM);
    close(fd_);
    if (writer_.joinable()) writer_.join();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// Records ~`ms` of s16le mono from a source with parec and returns the peak.
int record_peak(const std::string& source, int ms) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("parec", "parec", ("--device=" + source).c_str(), "--format=s16le", "--rate=48000", "--channels=1",
           "--latency-msec=40", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const size_t want = 48 * static_cast<size_t>(ms) * 2;
  std::vector<char> data;
  char buf[4096];
  while (data.size() < want) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  kill(pid, SIGTERM);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  int peak = 0;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    int16_t s;
    memcpy(&s, &data[i], 2);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  return peak;
}

class VirtualDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_PULSE();
    // The daemon is shared by the whole run: start from a server without our devices,
    // whatever an earlier program left behind.
    remove_virtual_devices(*sound_tools(), "");
  }
  void TearDown() override { remove_virtual_devices(*sound_tools(), ""); }
};

}  // namespace

TEST_F(VirtualDevices, CreateListAndRemove) {
  ASSERT_TRUE(tool_available());
  auto info = audio_server_info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, ServerKind::PulseAudio);
  EXPECT_FALSE(virtual_mic_loaded());

  ASSERT_TRUE(create_virtual_devices());
  EXPECT_TRUE(virtual_mic_loaded());
  EXPECT_TRUE(list_has_name(pactl({"list", "short", "sinks"}), "velmora_voice"));
  EXPECT_TRUE(list_has_name(pactl({"list", "short", "sinks"}), "velmora_speaker"));
  EXPECT_EQ(own_modules(), 4u);
  // The description reached the server through the quoted property argument.
  EXPECT_NE(pactl({"list", "sources"}).find("Velmora Microphone"), std::string::npos);
  auto report = virtual_audio_report();
  EXPECT_EQ(report["micReady"], true);
  EXPECT_EQ(report["problem"], "pulseaudio");

  // Again: nothing new is loaded.
  ASSERT_TRUE(create_virtual_devices());
  EXPECT_EQ(own_modules(), 4u);
  EXPECT_EQ(create_virtual_devices_status(), 255);

  remove_virtual_devices(*sound_tools(), "");
  EXPECT_EQ(own_modules(), 0u);
  EXPECT_FALSE(virtual_mic_loaded());
}

TEST_F(VirtualDevices, RemovalLeavesOtherProgramsModulesOfTheSameKind) {
  auto other = run_pactl({"load-module", "module-null-sink", "sink_name=someone_else"});
  ASSERT_TRUE(other);
  ASSERT_TRUE(create_virtual_devices());
  remove_virtual_devices(*sound_tools(), "");
  EXPECT_TRUE(list_has_name(pactl({"list", "short", "sinks"}), "someone_else"));
  run_pactl({"unload-module", std::string(other->substr(0, other->find('\n')))});
}

TEST_F(VirtualDevices, DefaultsThatAreOursGoBack) {
  // A stand-in for the user's headphones (the daemon's always-sink goes away
  // as soon as another sink exists).
  auto phones = run_pactl({"load-module", "module-null-sink", "sink_name=test_phones"});
  ASSERT_TRUE(phones);
  ASSERT_TRUE(create_virtual_devices());
  ASSERT_TRUE(run_pactl({"set-default-sink", "velmora_voice"}));
  ASSERT_TRUE(run_pactl({"set-default-source", "velmora_mic"}));
  ASSERT_TRUE(create_virtual_devices());
  const std::string info = pactl({"info"});
  // The session's speakers or the headphones, and its microphone: none of ours.
  EXPECT_FALSE(is_own_device_name(info_value(info, "Default Sink:")));
  EXPECT_NE(info_value(info, "Default Sink:"), "");
  EXPECT_EQ(info_value(info, "Default Source:"), "test_mic");
  run_pactl({"unload-module", std::string(phones->substr(0, phones->find('\n')))});
}

TEST_F(VirtualDevices, VoiceWrittenToTheSinkReachesTheVirtualMicrophone) {
  ASSERT_TRUE(create_virtual_devices());
  TonePlayer tone("velmora_voice");
  int peak = 0;
  for (int i = 0; i < 10 && peak < 1000; ++i) peak = record_peak("velmora_mic", 300);
  EXPECT_GT(peak, 1000);
}

// A tool that never ends (pactl facing a server that accepted the connection
// and stopped answering) is killed at the limit, its output pipe and all; one
// that ends in time answers as without a limit.
TEST(Tools, AToolPastItsTimeLimitIsKilled) {
  ProcessOptions o;
  o.capture_stdout = true;
  o.time_limit = std::chrono::milliseconds(300);
  EXPECT_FALSE(run_process("sh", {"-c", "echo started; exec sleep 600"}, o));
  EXPECT_FALSE(run_process("sh", {"-c", "exec sleep 600 >/dev/null"}, o));
  o.time_limit = std::chrono::seconds(30);
  auto r = run_process("sh", {"-c", "echo done"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "done\n");
}

TEST(Tools, MissingToolDoesNotRun) {
  EXPECT_FALSE(system_sound_tools()->tool_runs("velmora-no-such-tool"));
  auto r = run_process("sh", {"-c", "echo $LC_ALL"}, ProcessOptions{true, false, false, true, {{"LC_ALL", "C"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "C\n");
}
