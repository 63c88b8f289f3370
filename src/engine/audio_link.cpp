#include "audio/audio_thread.hpp"
#include "engine/links.hpp"

#include <future>
#include <thread>

namespace velmora::engine {

namespace {

// Runs on "vt-audio": the audio side's thread body with its own reply and stop
// channel, bridged to the engine's start report and command channel.
void run_linked_audio(AudioThreadArgs a) {
  audio::AudioThreadConfig c;
  c.settings = std::move(a.settings);
  c.micLane = std::move(a.mic);
  c.callLane = std::move(a.call);
  c.voiceQueue = a.voice;
  c.voiceGains = a.voice_gains;
  c.callVoiceQueue = a.phones;
  c.callVoiceGains = a.phones_gains;
  c.monitorQueue = a.monitor;
  c.monitorGains = a.monitor_gains;
  c.echo = std::make_shared<audio::EchoTap>();
  c.status = a.meters;
  c.events = std::move(a.events);
  // The call capture clears the ducking mark when it opens.
  c.callDetectFlag = a.duck_enabled;
  c.callCaptureOptional = a.call_feed_is_call_voice;
  if (!a.room_track_queues.empty()) {
    c.room = std::make_shared<audio::RoomAudio>();
    c.room->track_queues = std::move(a.room_track_queues);
    c.room->track_gains = std::move(a.room_track_gains);
  }

  auto [stop_tx, stop_rx] = audio::make_channel<bool>();
  audio::StartReply reply;
  auto answer = reply.get_future();
  auto report = std::move(a.start_report);
  auto commands = std::move(a.commands);
  // Hands the start answer to the launch, then turns the end of the engine's
  // command channel into the end of the audio side's stop channel.
  std::thread bridge([&answer, &report, &commands, tx = std::move(stop_tx)]() mutable {
    AudioStartReport r = std::unexpected(std::string("a thread de áudio terminou sem responder"));
    try {
      r = answer.get();
    } catch (...) {
    }
    report.send(std::move(r));
    while (commands.recv_blocking()) {
    }
    tx.reset();
  });
  try {
    audio::run_audio_thread(std::move(c), std::move(stop_rx), std::move(reply));
  } catch (...) {
    // The promise went with the exception: the bridge reports the silent end.
  }
  bridge.join();
}

}  // namespace

AudioThreadBody linked_audio_thread() { return run_linked_audio; }

void install_engine_audio() {
  auto links = engine_links();
  links.audio_thread = linked_audio_thread();
  set_engine_links(std::move(links));
}

}  // namespace velmora::engine
