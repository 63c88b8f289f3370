// The audio tests on the private sound server through the device layer:
// null sinks standing in for the user's outputs, their monitors made the
// default input. What plays into a sink is heard on its monitor.
#include "audio/devices/devices.hpp"
#include "audio/stream/outputs.hpp"
#include "audio/stream/routing.hpp"
#include "audio/stream/playback.hpp"
#include "soundcheck/audio_tests/device_checks.hpp"
#include "soundcheck/audio_tests/mic_and_echo.hpp"
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "support/eventually.hpp"
#include "support/app/recording_app.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/sound/sound_servers.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <thread>

using namespace velmora;
using namespace velmora::audio_tests;
using namespace std::chrono_literals;
using velmora::test::probe_pactl;

namespace {

// Keeps a tone playing into the default output until it is dropped. pacat
// holds a second of it in the server, and the pipe more, so a loaded machine
// that keeps the feeder from running for a while leaves no hole in the tone.
class TonePlayer {
 public:
  TonePlayer(audio::AudioHost&, double hz, double amp) {
    auto c = audio::spawn_piped({"pacat", "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                                 "--latency-msec=1000", "--client-name=mictest"},
                                true);
    if (!c) return;
    child_ = *c;
    feeder_ = std::thread([this, hz, amp] {
      // pacat going away must come back as a write error, not end the test.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::size_t at = 0;
      while (!stop_) {
        auto v = velmora::test::sine(hz, amp, 1600, at);
        at += v.size();
        auto* p = reinterpret_cast<const char*>(v.data());
        std::size_t left = v.size() * sizeof(std::int16_t);
        while (left > 0 && !stop_) {
          ssize_t n = ::write(child_.fd, p, left);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
    });
  }
  ~TonePlayer() {
    stop_ = true;
    if (child_.pid > 0) audio::kill_and_reap(child_.pid);
    if (feeder_.joinable()) feeder_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  bool playing() const { return child_.pid > 0; }

 private:
  audio::PipedChild child_;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

class AudioTestsPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmora::test::have_env("PULSE_SERVER")) return;
    host = audio::audio_host();
  }
  void TearDown() override { mic_test_clear(); }
  std::shared_ptr<audio::AudioHost> host;
  velmora::test::RecordingApp app;
};

// The first 100 ms window (50 ms steps) that carries the tone, or npos.
std::size_t first_window_with(std::span<const std::int16_t> s, double hz, double min_level) {
  for (std::size_t i = 0; i + 1600 <= s.size(); i += 800)
    if (velmora::test::tone_level(s.subspan(i, 1600), hz) >= min_level) return i;
  return std::string::npos;
}

TEST_F(AudioTestsPulse, TheChimesThreeTonesArePlayedInOrder) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("at_chime");
  ASSERT_FALSE(room.module.empty());
  // A faint hum keeps the sink running, so the recorder hears the chime from its start.
  TonePlayer hum(*host, 200, 20);
  velmora::test::ProbeRecorder rec("at_chime.monitor");
  ASSERT_TRUE(rec.started());
  ASSERT_TRUE(velmora::test::eventually([&] { return rec.size() > 1600; }));
  auto played = play_test_sound(*host);
  ASSERT_TRUE(played.has_value()) << played.error();
  EXPECT_FLOAT_EQ(*played, 0.84f);
  // The recorder hears the sink's monitor later than the player hands its last
  // block over (more so on a busy machine): read until the last tone has arrived.
  std::vector<std::int16_t> heard;
  std::size_t c5 = std::string::npos, e5 = std::string::npos, g5 = std::string::npos;
  velmora::test::eventually([&] {
    heard = rec.newest(16000 * 10);
    c5 = first_window_with(heard, 523.25, 1500);
    e5 = first_window_with(heard, 659.25, 1500);
    g5 = first_window_with(heard, 783.99, 1500);
    return c5 != std::string::npos && e5 != std::string::npos && g5 != std::string::npos;
  });
  ASSERT_NE(c5, std::string::npos);
  ASSERT_NE(e5, std::string::npos);
  ASSERT_NE(g5, std::string::npos);
  EXPECT_LT(c5, e5);
  EXPECT_LT(e5, g5);
  // Back to back: each tone follows the previous one after about 0.28 s.
  EXPECT_NEAR(double(e5 - c5) / 16000, 0.28, 0.1);
  EXPECT_NEAR(double(g5 - e5) / 16000, 0.28, 0.1);
}

TEST_F(AudioTestsPulse, TakesOfAKnownSignalGiveItsLevelAndAReading) {
  VELMORA_REQUIRE_PULSE();
  // At 44.1 kHz the reading rests on the levels alone: the voice detector
  // that runs at 48 kHz judges speech, and a pure tone is not speech to it.
  velmora::test::ProbeRoom room("at_takes", 44100);
  ASSERT_FALSE(room.module.empty());
  // A quiet room: a faint hum (amplitude 30, about -60 dBFS) for the noise take.
  {
    TonePlayer hum(*host, 200, 30);
    ASSERT_TRUE(velmora::test::eventually([&] {
      auto p = probe_input(*host, "", 100ms);
      return p && *p > 10;
    }));
    auto noise = mic_test_record(app, *host, "", "noise", 1);
    ASSERT_TRUE(noise.has_value()) << noise.error();
    EXPECT_NEAR(noise->at("levelDb").get<double>(), 20 * std::log10(30 / std::sqrt(2.0) / 32768), 3.0) << noise->dump();
    EXPECT_EQ(noise->at("reading"), nullptr);
  }

  // A sine of amplitude 8000 is 20·log10(8000 / √2 / 32768) = -15.27 dBFS.
  TonePlayer tone(*host, 440, 8000);
  ASSERT_TRUE(tone.playing());
  ASSERT_TRUE(velmora::test::eventually([&] {
    auto p = probe_input(*host, "", 100ms);
    return p && *p > 4000;
  }));
  auto speech = mic_test_record(app, *host, "", "speech", 2);
  ASSERT_TRUE(speech.has_value()) << speech.error();
  EXPECT_NEAR(speech->at("levelDb").get<double>(), -15.27, 1.0) << speech->dump();
  EXPECT_EQ(speech->at("noSpeech"), false) << speech->dump();
  ASSERT_TRUE(speech->at("reading").is_object()) << speech->dump();
  EXPECT_NEAR(speech->at("reading")["voiceDb"].get<double>(), -15.27, 1.5);
  EXPECT_GT(speech->at("reading")["snrDb"].get<double>(), 30.0);

  // The probe hears the same tone: RMS in 16-bit units.
  auto level = probe_input(*host, "  ", 600ms);
  ASSERT_TRUE(level.has_value()) << level.error();
  EXPECT_NEAR(*level, 8000 / std::sqrt(2.0), 600);
  // So does the meters' probe (on the process's host, the same sound server),
  // on the stream it keeps between listens and lets go at the exit. The first
  // listen opens that stream, whose first audio may come after a short listen
  // on a loaded machine (a meter then shows silence for one moment); the
  // listens after it hear the kept stream at once.
  ASSERT_TRUE(velmora::test::eventually([&] {
    auto live = probe_input_live("", 300ms);
    return live && *live > 4000;
  }));
  for (int i = 0; i < 2; ++i) {
    auto live = probe_input_live("", 300ms);
    ASSERT_TRUE(live.has_value()) << live.error();
    EXPECT_NEAR(*live, 8000 / std::sqrt(2.0), 600);
  }
  close_live_probe();

  // The kept speech take plays back, at 16 kHz, for its length.
  std::size_t kept;
  {
    std::lock_guard lock(mic_test_slot().mu);
    kept = mic_test_slot().take->speech.size();
  }
  EXPECT_NEAR(double(kept), 32000.0, 400.0);
  auto played = mic_test_play(app, *host, "");
  ASSERT_TRUE(played.has_value()) << played.error();
  EXPECT_FLOAT_EQ(*played, float(kept) / 16000.0f);
}

TEST_F(AudioTestsPulse, EchoIsStrongFromTheOutputsOwnMonitorAndNoneFromAQuietSource) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("at_echo");
  ASSERT_FALSE(room.module.empty());
  // The host hears of new defaults from the server a moment later.
  auto defaults_are = [&](const std::string& in, const std::string& out) {
    return velmora::test::eventually([&] {
      auto i = host->default_input_device();
      auto o = host->default_output_device();
      return i && i->id() == in && o && o->id() == out;
    });
  };
  ASSERT_TRUE(defaults_are("at_echo_mic", "at_echo"));
  auto strong = mic_test_echo(app, *host, "", "");
  ASSERT_TRUE(strong.has_value()) << strong.error();
  EXPECT_EQ(strong->at("verdict"), "strong") << strong->dump();
  EXPECT_GE(strong->at("riseDb").get<double>(), 15.0);
  EXPECT_FALSE(strong->at("output").get<std::string>().empty());

  // A microphone that hears nothing of the output: one in a separate, silent room.
  velmora::test::ProbeRoom quiet("at_quiet");
  ASSERT_FALSE(quiet.mic_module.empty());
  probe_pactl({"set-default-sink", "at_echo"});
  ASSERT_TRUE(defaults_are("at_quiet_mic", "at_echo"));
  auto none = mic_test_echo(app, *host, "", "");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->at("verdict"), "none") << none->dump();
  EXPECT_EQ(none->at("riseDb"), 0.0);
}

// The pages' live meters ask with a blank device again and again: they hear
// the microphone the system uses now, also after the user picked another one
// while the meter runs. Two rooms, each a microphone with a tone of its own
// strength; the second made the default input while the first's stream is
// kept. (A new default sink would move the tones' streams: only the default
// source changes.)
class LiveMeterProbe : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { VELMORA_USE_SOUND_SERVER(GetParam(), server_); }
  void TearDown() override {
    close_live_probe();
    audio::reset_last_real_defaults();
  }
  // One listen of the meters' probe with a blank device: its level, or 0.
  static float listen() { return probe_input_live("", 300ms).value_or(0.0f); }
  std::optional<velmora::test::UseSoundServer> server_;
};

TEST_P(LiveMeterProbe, FollowsAChangeOfTheDefaultMicrophone) {
  velmora::test::ProbeRoom first("live_first");
  velmora::test::ProbeRoom second("live_second");
  ASSERT_FALSE(first.mic_module.empty());
  ASSERT_FALSE(second.mic_module.empty());
  velmora::test::ToneSource loud("live_first", 440, 8000);
  velmora::test::ToneSource soft("live_second", 440, 2500);
  loud.set(velmora::test::ToneSource::Mode::On);
  soft.set(velmora::test::ToneSource::Mode::On);

  // The servers mix mono to their stereo sinks and back differently (PipeWire
  // hears the tone 3 dB louder): the rooms are told apart by their ratio, the
  // second a third as loud as the first.
  probe_pactl({"set-default-source", "live_first_mic"});
  float first_level = 0;
  ASSERT_TRUE(velmora::test::eventually([&] { return (first_level = listen()) > 4000; }, 20s));
  probe_pactl({"set-default-source", "live_second_mic"});
  float heard = 0;
  EXPECT_TRUE(velmora::test::eventually(
      [&] {
        heard = listen();
        return heard > first_level * 0.15f && heard < first_level * 0.5f;
      },
      20s))
      << "the meter still measures the former default microphone: " << heard << " against " << first_level;
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveMeterProbe, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });

}  // namespace
