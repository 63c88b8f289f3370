/*
 * Turns a pause or resume into flag stores, skipping null handles.
 */
#include "audio/contract/lanes.hpp"

namespace velmora::audio {

void pause_engine_audio_refs(const EngineAudioRefs& refs, bool pause, bool pause_mic) {
  // With `pause_mic` false this stores false, resuming a microphone paused earlier.
  if (refs.out_flags) refs.out_flags->paused.store(pause && pause_mic);
  if (refs.in_flags) refs.in_flags->paused.store(pause);
  if (refs.voice_gains) refs.voice_gains->enabled.store(!pause);
  if (pause && refs.voice_queue) clear_playback_queue(*refs.voice_queue);
}

}  // namespace velmora::audio
