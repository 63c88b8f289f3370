/*
 * Routes received voice to the room's tracks, the face client or the lane's own queues, and keeps
 * the face client's lanes in step with the server's sentence marks. The marks set in_sentence,
 * which decides for each frame of a lip-sync lane who plays it. Lanes change under the client's
 * lock, and the flush follows once that lock is released.
 */
#include "engine/session/face_lanes.hpp"

#include "camera/face/face_session.hpp"

namespace velmora::session {

void play_received_audio(LaneConfig& lane, std::span<const std::uint8_t> frame, std::vector<std::int16_t>& scratch) {
  if (lane.tracks) {
    play_room_frame(*lane.tracks, frame, scratch);
    return;
  }
  if (lane.lip_sync) {
    auto client = face::current_face_client();
    if (client && client->in_sentence.load(std::memory_order_acquire)) {
      // Returning drops the frame: during a sentence, a closed gate means it is neither held for
      // later nor queued.
      if (lane.play_gate && !lane.play_gate->is_open()) return;
      // The face client plays it, held back until the avatar's video of this
      // sentence is due.
      {
        std::lock_guard lock(client->mu);
        face::push_lane_voice(client->sync, frame, client->now());
      }
      face::flush_face_lanes(*client);
      return;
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

void forward_audio_marks_to_face(face::FaceClient& client, const json& message) {
  const std::uint64_t now = client.now();
  const auto type = message.is_object() && message.contains("type") && message["type"].is_string()
                        ? message["type"].get<std::string>()
                        : std::string();
  if (type == "audio_start") {
    if (client.active.load(std::memory_order_acquire)) {
      {
        std::lock_guard lock(client.mu);
        face::end_newest_face_lane(client.sync);
        face::open_face_lane(client.sync);
      }
      // Set after the lane is opened, so a frame that reads true finds a lane to go into.
      client.in_sentence.store(true, std::memory_order_release);
    }
  } else if (type == "audio_end") {
    // An audio_end with no open sentence, such as one arriving after a cancel, ends no lane.
    if (client.in_sentence.load(std::memory_order_acquire)) {
      {
        std::lock_guard lock(client.mu);
        face::end_face_lane(client.sync, now);
      }
      client.in_sentence.store(false, std::memory_order_release);
    }
  }
  face::flush_face_lanes(client);
}

void close_face_lane(face::FaceClient& client) {
  {
    std::lock_guard lock(client.mu);
    face::cancel_face_lanes(client.sync);
  }
  // Until the next audio_start opens a lane, frames go to the lane's own queues again.
  client.in_sentence.store(false, std::memory_order_release);
  face::flush_face_lanes(client);
}

void set_face_session(std::optional<engine::FaceSessionInfo> info) {
  if (info) {
    face::set_face_session_info(face::FaceSessionInfo{std::move(info->base_url), std::move(info->token),
                                                      std::move(info->target_lang), std::move(info->voice),
                                                      std::move(info->monitor)});
  } else {
    face::set_face_session_info(std::nullopt);
  }
  // Must come after the store in either branch, since the client is brought in line with the link
  // just stored, or with none.
  face::sync_face_client();
}

}  // namespace velmora::session
