#include "audio/devices/pulse_host.hpp"
#include "audio/pulse/client.hpp"
#include "audio/stream/audio_thread.hpp"
#include "engine/links.hpp"

namespace velmora::engine {

AudioThreadBody linked_audio_thread() {
  return [](audio::AudioThreadConfig config, audio::StopReceiver stop, audio::StartReportSender report) {
    // Each run's echo reference (what the headphones are given, which the
    // microphone's canceller takes away) is the audio side's own record.
    if (!config.echo) config.echo = std::make_shared<audio::EchoTap>();
    audio::run_audio_thread(std::move(config), std::move(stop), std::move(report));
  };
}

std::uint64_t sound_server_answers() { return audio::sound_server_answers(); }

bool sound_server_answering(std::chrono::milliseconds limit) { return pulse::client()->answers_within(limit); }

void install_engine_audio() {
  auto links = engine_links();
  links.audio_thread = linked_audio_thread();
  set_engine_links(std::move(links));
}

}  // namespace velmora::engine
