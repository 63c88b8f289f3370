/*
 * Turns the lane sessions' sentence marks and voice chunks into changes of the face client's
 * lanes, handing each call to whichever client is current at that moment. Lane state in
 * client.sync is changed under client.mu, and the queued items are flushed after that lock is
 * released. The atomic in_sentence ties the calls together: a start mark raises it, an end mark or
 * a cancel lowers it, and voice is taken only while it is up.
 */
#include "camera/face/face_lanes.hpp"

#include "camera/face/face_session.hpp"

namespace velmora::face {

bool take_face_voice(FaceClient& client, std::span<const std::uint8_t> frame, bool may_play) {
  if (!client.in_sentence.load(std::memory_order_acquire)) return false;
  if (!may_play) return true;
  // The face client plays it, held back until the avatar's video of this
  // sentence is due.
  {
    std::lock_guard lock(client.mu);
    push_lane_voice(client.sync, frame, client.now());
  }
  flush_face_lanes(client);
  return true;
}

void forward_audio_marks_to_face(FaceClient& client, const json& message) {
  const std::uint64_t now = client.now();
  const auto type = message.is_object() && message.contains("type") && message["type"].is_string()
                        ? message["type"].get<std::string>()
                        : std::string();
  if (type == "audio_start") {
    if (client.active.load(std::memory_order_acquire)) {
      {
        std::lock_guard lock(client.mu);
        end_newest_face_lane(client.sync);
        open_face_lane(client.sync);
      }
      // Raised only once the lane is open, so a voice call that sees this store comes after the
      // lane's opening.
      client.in_sentence.store(true, std::memory_order_release);
    }
  } else if (type == "audio_end") {
    // An end mark with no sentence open changes no lane.
    if (client.in_sentence.load(std::memory_order_acquire)) {
      {
        std::lock_guard lock(client.mu);
        end_face_lane(client.sync, now);
      }
      client.in_sentence.store(false, std::memory_order_release);
    }
  }
  flush_face_lanes(client);
}

void close_face_lane(FaceClient& client) {
  {
    std::lock_guard lock(client.mu);
    cancel_face_lanes(client.sync);
  }
  client.in_sentence.store(false, std::memory_order_release);
  flush_face_lanes(client);
}

session::FaceVoice& face_voice_link() {
  class Link final : public session::FaceVoice {
   public:
    void server_message(const json& message) override {
      if (auto c = current_face_client()) forward_audio_marks_to_face(*c, message);
    }
    bool take_voice(std::span<const std::uint8_t> frame, bool may_play) override {
      auto c = current_face_client();
      return c && take_face_voice(*c, frame, may_play);
    }
    void cancel_sentences() override {
      if (auto c = current_face_client()) close_face_lane(*c);
    }
  };
  // Built on the first call and kept until the program ends, so callers can hold the returned
  // reference.
  static Link link;
  return link;
}

void set_face_session(std::optional<engine::FaceSessionInfo> info) {
  if (info) {
    set_face_session_info(FaceSessionInfo{std::move(info->base_url), std::move(info->token),
                                          std::move(info->target_lang), std::move(info->voice),
                                          std::move(info->monitor)});
  } else {
    set_face_session_info(std::nullopt);
  }
  // Comes after the store, because the client is brought in line with the stored info.
  sync_face_client();
}

}  // namespace velmora::face
