#pragma once
// The session's side of lip sync: where a one-to-one lane's received voice
// goes when it drives the avatar's face, the sentence marks the face client
// follows, and the engine's hand-over of its session link to the face client.
#include "engine/links.hpp"
#include "camera/face/face_client.hpp"
#include "engine/session/session.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::session {

// A binary frame from the server. Room lanes: by track. One-to-one lanes: to
// the face client's newest lane while it is in a sentence and the lane has lip
// sync, else to the main player queue and the second one. `scratch` is reused
// between frames so the steady state does not allocate.
void play_received_audio(LaneConfig& lane, std::span<const std::uint8_t> frame, std::vector<std::int16_t>& scratch);

// "audio_start" opens a lane (ending the open one as cancelled) while the face
// session is live; "audio_end" ends the open one. The queued items are flushed
// whatever the message.
void forward_audio_marks_to_face(face::FaceClient& client, const json& message);

// Before the lane empties its player queue at session start: every lane of the
// earlier session is cancelled and lets its held voice go, so none of it is
// played later into the emptied queue.
void close_face_lane(face::FaceClient& client);

// What the engine's launch and stop give the face client
// (EngineHost::set_face_session): stores the session link and brings the
// current face client in line with it.
void set_face_session(std::optional<engine::FaceSessionInfo> info);

}  // namespace velmora::session
