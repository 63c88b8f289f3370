// The face client's links: the camera's setters follow it, and a lane with lip
// sync hands it its sentences.
#include "app/wiring.hpp"
#include "camera/face/face_lanes.hpp"
#include "camera/face/face_session.hpp"
#include "camera/vcam/commands.hpp"

namespace velmora::app {

void wire_face() {
  // The camera's setters and its bank-avatar slot start, restart or stop the
  // face client through this.
  vcam::set_face_client_sync([] { face::sync_face_client(); });
  // A one-to-one lane with lip sync hands its sentences to the face client.
  session::set_face_voice(&face::face_voice_link());
}

}  // namespace velmora::app
