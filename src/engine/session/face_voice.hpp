#pragma once
// Lip sync as a lane sees it. While the avatar's face follows the translated
// voice, a one-to-one lane with lip sync hands its sentences to the camera's
// face client, which plays the voice in step with the face's video. The
// camera lies above the engine, so the face client registers itself here at
// start-up; with none registered a lane plays its voice itself.
#include "base/common/json_fwd.hpp"
#include "engine/session/session.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::session {

class FaceVoice {
 public:
  virtual ~FaceVoice() = default;
  // A text message of the lane's server: "audio_start" begins a sentence
  // (ending an open one as cancelled) while the face is live, "audio_end" ends
  // the open one.
  virtual void server_message(const json& message) = 0;
  // A chunk of translated voice (16-bit little-endian mono at 16 kHz). While a
  // sentence is open the face takes it and the answer is true (with `may_play`
  // false it is dropped); otherwise the answer is false and the lane plays it.
  virtual bool take_voice(std::span<const std::uint8_t> frame, bool may_play) = 0;
  // Before a new session empties the lane's player queue: every sentence of the
  // earlier session is cancelled and lets its held voice go.
  virtual void cancel_sentences() = 0;
};

// The process's face side: set once at start-up (tests set and clear it); the
// object outlives every session. Null: no face side.
void set_face_voice(FaceVoice* face);
FaceVoice* face_voice();

// A binary frame from the server. Room lanes: by track. One-to-one lanes: to
// the face side while it is in a sentence and the lane has lip sync, else to
// the main player queue and the second one. `scratch` is reused between frames
// so the steady state does not allocate.
void play_received_audio(LaneConfig& lane, std::span<const std::uint8_t> frame, std::vector<std::int16_t>& scratch);

}  // namespace velmora::session
