// The translated voice's pipe to pacat on the private sound server: a pacat
// that goes away is reported under the pipe module's target and marks the
// output lost for the audio thread.
#include "audio/devices/routing.hpp"
#include "base/log/log.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/ringbuffer_sink.h>

using namespace velmora::audio;

TEST(VoicePipe, PacatGoneIsAWarningOfThePipeModule) {
  VELMORA_REQUIRE_PULSE();
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%n|%l|%v");
  auto lg = velmora::module_logger("audio::pipe");
  lg->sinks().push_back(ring);

  AudioThreadState st;
  st.host = audio_host();
  st.config.voiceQueue = new_playback_queue();
  st.config.voiceGains = new_output_gains(true, 1.0f, 1.0f);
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

  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1),
            "velmora_translate_lib::audio::pipe|warning|[audio:cable] pacat closed");
}
