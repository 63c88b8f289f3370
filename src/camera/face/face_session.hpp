#pragma once
// The process-wide face pieces: the engine's session link (set at launch,
// cleared at stop), the one face record of the process and the decision whether
// a face client task runs, and for which avatar.
#include "camera/face/face_client.hpp"
#include "camera/face/face_link.hpp"
#include "camera/face/face_request.hpp"

#include <memory>
#include <optional>

namespace velmora::face {

// Replaces the engine's session link under its lock (none: the engine stopped).
void set_face_session_info(std::optional<FaceSessionInfo> info);
std::optional<FaceSessionInfo> face_session_info();

// The process's face record, created on first use (once, even when several
// threads come first together) on the camera's clock, reporting its state to
// the camera's status and its frames to the camera's face-frame queue.
std::shared_ptr<FaceClient> init_face_state();
// The record when it exists; never creates it. The translation lanes use it.
std::shared_ptr<FaceClient> current_face_client();
// Tests: puts their own record in place of the process's one (none: the next
// init_face_state creates a fresh one).
void install_face_client(std::shared_ptr<FaceClient> client);

// What the client tasks started from now on work with (tests: loopback CA,
// short waits, a request of their own). Unset parts keep their defaults; an
// unset request asks the web application of the session link.
void set_face_task_env(FaceTaskEnv env);

// Turns a JPEG picture into a frame (none when it does not decode). Face frames
// and the pictures of a bank avatar's loop go through the camera's decoder.
using JpegDecoder = std::function<std::optional<vcam::Frame>(std::span<const std::uint8_t>)>;
JpegDecoder face_jpeg_decoder();

// The avatar the camera shows with the engine's language, or none: the engine
// gave its session link, the camera is enabled on "bank_avatar", a bank avatar
// is installed and its key is "{avatar_id}/{variation}".
std::optional<FaceTarget> wanted_face_target();

// Makes the running client match the wanted one: starts it, restarts it for
// another avatar or language, or stops it (its held voice plays, face state
// Off). The run's playback queues become the voice sinks while a session link
// is given and are let go after it is cleared. Nothing changes when the wanted
// target equals the running one.
void sync_face_client();

}  // namespace velmora::face
