#pragma once
// The face client's side of lip sync: the sentence marks it follows, the voice
// it takes from a one-to-one lane while a sentence is open (and plays in step
// with the avatar's video), the lanes' session start, and the engine's
// hand-over of its session link. face_voice_link() is what the lane sessions
// reach it through (session::set_face_voice, at start-up).
#include "camera/face/face_client.hpp"
#include "engine/links.hpp"
#include "engine/session/face_voice.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace velmora::face {

// "audio_start" opens a lane (ending the open one as cancelled) while the face
// session is live; "audio_end" ends the open one. The queued items are flushed
// whatever the message.
void forward_audio_marks_to_face(FaceClient& client, const json& message);

// A received chunk of translated voice: taken (and played held back until the
// avatar's video of this sentence is due) while the client is in a sentence;
// false otherwise. `may_play` false drops a chunk the client would take.
bool take_face_voice(FaceClient& client, std::span<const std::uint8_t> frame, bool may_play);

// Before the lane empties its player queue at session start: every lane of the
// earlier session is cancelled and lets its held voice go, so none of it is
// played later into the emptied queue.
void close_face_lane(FaceClient& client);

// The lane sessions' face side: each call goes to the current face client,
// when there is one.
session::FaceVoice& face_voice_link();

// What the engine's launch and stop give the face client
// (EngineHost::set_face_session): stores the session link and brings the
// current face client in line with it.
void set_face_session(std::optional<engine::FaceSessionInfo> info);

}  // namespace velmora::face
