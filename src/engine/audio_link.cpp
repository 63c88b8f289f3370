#include "audio/stream/audio_thread.hpp"
#include "engine/links.hpp"

namespace velmora::engine {

AudioThreadBody linked_audio_thread() {
  return [](audio::AudioThreadConfig config, audio::StopReceiver stop, audio::StartReportSender report) {
    audio::run_audio_thread(std::move(config), std::move(stop), std::move(report));
  };
}

void install_engine_audio() {
  auto links = engine_links();
  links.audio_thread = linked_audio_thread();
  set_engine_links(std::move(links));
}

}  // namespace velmora::engine
