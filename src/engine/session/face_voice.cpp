#include "engine/session/face_voice.hpp"

#include <atomic>

namespace velmora::session {

namespace {
// Read for every received frame: a plain atomic load, no lock.
std::atomic<FaceVoice*> g_face{nullptr};
}  // namespace

void set_face_voice(FaceVoice* face) { g_face.store(face, std::memory_order_release); }

FaceVoice* face_voice() { return g_face.load(std::memory_order_acquire); }

void play_received_audio(LaneConfig& lane, std::span<const std::uint8_t> frame, std::vector<std::int16_t>& scratch) {
  if (lane.tracks) {
    play_room_frame(*lane.tracks, frame, scratch);
    return;
  }
  if (lane.lip_sync) {
    if (auto* face = face_voice()) {
      const bool may_play = !lane.play_gate || lane.play_gate->is_open();
      if (face->take_voice(frame, may_play)) return;
    }
  }
  auto play = [&] {
    pcm_bytes_to_samples(frame, scratch);
    if (lane.player) audio::append_samples(*lane.player, scratch);
    if (lane.second_player) audio::append_samples(*lane.second_player, scratch);
  };
  // The call voice's session: its voice reaches the call only while the call
  // voice is translated, checked and played under the gate's lock.
  if (lane.play_gate) lane.play_gate->play(play);
  else play();
}

}  // namespace velmora::session
