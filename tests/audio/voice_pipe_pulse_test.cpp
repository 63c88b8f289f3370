// The translated voice's pipe to pacat on the private sound server: a pacat
// that goes away is reported under the pipe module's target and marks the
// output lost for the audio thread; the underruns of its stream, on both sound
// servers, reach the voice queue's statistics and the log.
#include "audio/stream/routing.hpp"
#include "base/log/log.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/sound/sound_servers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <thread>

using namespace velmora::audio;

TEST(VoicePipe, PacatGoneIsAWarningOfThePipeModule) {
  VELMORA_REQUIRE_PULSE();
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%n|%l|%v");
  auto lg = velmora::module_logger("audio::pipe");
  lg->sinks().push_back(ring);

  AudioThreadState st;
  st.host = audio_host();
  st.config.voice_queue = new_playback_queue();
  st.config.voice_gains = new_output_gains(true, 1.0f, 1.0f);
  ASSERT_TRUE(open_voice_output(st));
  auto& pipe = *std::get<std::unique_ptr<PipeOutput>>(*st.voice);
  pid_t child;
  {
    std::lock_guard g(pipe.child_mu);
    child = pipe.child;
  }
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  EXPECT_TRUE(velmora::test::eventually([&] { return pipe.lost->load(); }));
  st.voice.reset();
  lg->sinks().pop_back();

  std::vector<std::string> warnings;
  for (const auto& l : ring->last_formatted())
    if (l.find("|warning|") != std::string::npos) warnings.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
  EXPECT_EQ(warnings,
            std::vector<std::string>{"velmora_translate_lib::audio::pipe|warning|[audio:cable] pacat closed"});
}

namespace {

// Whether the server lists pacat's stream among its sink inputs.
bool voice_stream_listed() {
  return velmora::test::probe_pactl({"list", "sink-inputs"}).find("\"Velmora cable\"") != std::string::npos;
}

class VoicePipeOn : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { VELMORA_USE_SOUND_SERVER(GetParam(), server_); }
  std::optional<velmora::test::UseSoundServer> server_;
};

}  // namespace

// An open voice output is a stream the server already plays: no waiting for
// it after the open.
TEST_P(VoicePipeOn, OpenMeansTheStreamIsUp) {
  AudioThreadState st;
  st.host = audio_host();
  st.config.voice_queue = new_playback_queue();
  st.config.voice_gains = new_output_gains(true, 1.0f, 1.0f);
  ASSERT_TRUE(open_voice_output(st));
  EXPECT_TRUE(voice_stream_listed());
  st.voice.reset();
  EXPECT_TRUE(velmora::test::eventually([] { return !voice_stream_listed(); }));
}

// A stalled writer leaves pacat's stream dry. Stopping pacat itself stalls its
// stream the same way (and lets the test hold the stall as long as it needs);
// the server tells pacat of the underrun, pacat says so once it runs again.
// The stalls start once the stream is up (the open waits for it): a pacat
// stopped while it connects has no stream to run dry.
TEST_P(VoicePipeOn, UnderrunsOfTheStreamAreCountedAndLoggedOnce) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  ring->set_pattern("%v");
  auto lg = velmora::module_logger("audio::streams");
  lg->sinks().push_back(ring);

  AudioThreadState st;
  st.host = audio_host();
  st.config.voice_queue = new_playback_queue();
  st.config.voice_gains = new_output_gains(true, 1.0f, 1.0f);
  ASSERT_TRUE(open_voice_output(st));
  ASSERT_TRUE(voice_stream_listed());
  auto& pipe = *std::get<std::unique_ptr<PipeOutput>>(*st.voice);
  pid_t child;
  {
    std::lock_guard g(pipe.child_mu);
    child = pipe.child;
  }
  ASSERT_GT(child, 0);
  const uint64_t before = st.config.voice_queue->underruns.load();

  // Stalls of a quarter second, well past pacat's 40 ms, until one shows.
  bool seen = false;
  for (int i = 0; i < 20 && !seen; ++i) {
    ::kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ::kill(child, SIGCONT);
    seen = velmora::test::eventually(
        [&] {
          report_stream_xruns(st);
          return st.config.voice_queue->underruns.load() > before;
        },
        std::chrono::seconds(2));
  }
  EXPECT_TRUE(seen);
  st.voice.reset();
  lg->sinks().pop_back();
  std::vector<std::string> lines;
  for (const auto& l : ring->last_formatted()) lines.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "[audio:cable] buffer underrun");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[audio:cable] buffer underrun"), 1) << "one line per burst";
}

INSTANTIATE_TEST_SUITE_P(Servers, VoicePipeOn, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });
