#pragma once
// The process-wide face pieces: the engine's session link (set at launch,
// cleared at stop) and the current face client, which exists only while the
// virtual camera shows the avatar (the camera side installs and removes it).
#include "face/face_client.hpp"

#include <memory>
#include <optional>

namespace velmora::face {

// Replaces the engine's session link under its lock (none: the engine stopped).
void set_face_session_info(std::optional<FaceSessionInfo> info);
std::optional<FaceSessionInfo> face_session_info();

// The camera side's slot for the running face client; empty by default. The
// camera side calls sync_face_client after installing one, so that it gets the
// running engine's queues.
void install_face_client(std::shared_ptr<FaceClient> client);
std::shared_ptr<FaceClient> current_face_client();

// Brings the current face client in line with the session link: its voice goes
// to the link's queues; without a link its live mode ends (held voice plays)
// before the queues are let go. The client's session hook is told either way.
// Without a face client (the camera does not show the avatar) nothing happens.
void sync_face_client();

}  // namespace velmora::face
