// What the rest of the application asks of the running translation, or does
// to it, through the engine rather than its locks: the audio tests' pause and
// preview hold, the first-run test's record, and the room a link names.
#include "base/common/random_id.hpp"
#include "engine/internal.hpp"

namespace velmora::engine {

bool pause_audio(AppHandle& app, bool pause, bool silence_mic) {
  auto slot = engine_slot(app);
  std::lock_guard lock(slot->engine_mu);
  if (!slot->engine) return false;
  const auto& e = *slot->engine;
  audio::pause_engine_audio_refs({e.mic_flags, e.call_flags, e.voice_gains, e.voice}, pause, silence_mic);
  return true;
}

bool hold_capture(AppHandle& app, bool on) {
  auto slot = engine_slot(app);
  std::lock_guard lock(slot->engine_mu);
  if (!slot->engine) return false;
  if (slot->engine->mic_flags) slot->engine->mic_flags->preview_hold.store(on);
  if (slot->engine->call_flags) slot->engine->call_flags->preview_hold.store(on);
  return true;
}

bool first_test_running(EngineShared& slot) { return slot.first_test.load() && engine_running(slot); }

std::shared_ptr<audio::SharedRecorder> first_test_recorder(EngineShared& slot) {
  std::lock_guard lock(slot.first_test_mu);
  return slot.first_test_voice;
}

bool monitor_playing(EngineShared& slot) {
  std::lock_guard lock(slot.engine_mu);
  return slot.engine && slot.engine->monitor && audio::queued_samples(*slot.engine->monitor) > 0;
}

std::string running_room_id(AppHandle& app) {
  auto slot = engine_slot(app);
  std::lock_guard lock(slot->engine_mu);
  return slot->engine ? slot->engine->room_id : std::string();
}

std::string link_room(AppHandle& app) {
  auto slot = engine_slot(app);
  {
    std::lock_guard lock(slot->engine_mu);
    if (slot->engine && !slot->engine->room_id.empty()) return slot->engine->room_id;
  }
  std::lock_guard lock(slot->reuse_mu);
  if (!slot->reuse_id || slot->reuse_id->empty()) slot->reuse_id = random_base64_id();
  return *slot->reuse_id;
}

}  // namespace velmora::engine
