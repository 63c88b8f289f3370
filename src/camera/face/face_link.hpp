#pragma once
// The face client's task: asks the web application for a face session, holds
// the WebSocket link to the face-render server, sends it the user's translated
// voice sentence by sentence and hands the avatar's video frames back to the
// camera at the moment each is due. Reconnects by the rules below until it is
// stopped.
#include "camera/face/face_client.hpp"
#include "camera/face/face_request.hpp"
#include "base/net/ws_client.hpp"
#include "base/runtime/flag.hpp"
#include "base/runtime/task.hpp"
#include "camera/vcam/frame.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::face {

// The server's "ready": offset_ms rounded half away from zero (0 when missing
// or not a finite number), lat_ms 600 by default and within 0..5000, max_wait_ms
// 600 by default and within 0..600 (both truncated to whole ms), and the
// engine's name (empty unless a text).
FaceReady parse_ready(const nlohmann::json& ready, std::string* engine = nullptr);

// A "VV" video frame: sentence number (0: idle), offset in ms from the start of
// that sentence's voice, and the JPEG picture. None for anything shorter than 15
// bytes or with another magic.
struct VideoFrame {
  std::uint32_t number = 0;
  std::uint32_t offset_ms = 0;
  std::span<const std::uint8_t> jpeg;
};
std::optional<VideoFrame> parse_video_frame(std::span<const std::uint8_t> bytes);

// How one link ended.
struct LinkEnd {
  enum class Kind { Stopped, Busy, Refused, Dropped };
  Kind kind = Kind::Stopped;
  std::string reason;     // Refused, Dropped
  bool was_live = false;  // Dropped
};

// The time a link's limits and timers run on: the connect and ready limits and
// the tick and ping timers. The run time's steady clock in the application;
// tests put one they move by hand.
class LinkClock {
 public:
  virtual ~LinkClock() = default;
  virtual runtime::Clock::time_point now() = 0;
  // Waits until one of the arms is ready (its index) or this clock reaches `at`
  // (-1). Arms that are ready at once win, in list order.
  virtual runtime::awaitable<int> race(std::vector<runtime::WaitPoint>& arms, runtime::Clock::time_point at) = 0;
};
std::shared_ptr<LinkClock> steady_link_clock();

// What a client task works with. The application's values are the defaults;
// tests shorten the waits and point the links at loopback peers.
struct FaceTaskEnv {
  // One session request (blocking: it runs on the blocking pool); `cancelled`
  // turns true when the task is stopped.
  std::function<FaceSessionOutcome(const FaceTarget&, std::function<bool()> cancelled)> request;
  // The socket layer's own connect deadline (real time) backs up connect_wait.
  net::WsOptions ws;
  std::shared_ptr<LinkClock> clock = steady_link_clock();
  // On `clock`: name lookup, TCP, TLS and the upgrade; then the first answer.
  std::chrono::milliseconds connect_wait{10000};
  std::chrono::milliseconds ready_wait{60000};
  // How long one second of the waits between attempts lasts.
  std::chrono::milliseconds second{1000};
  // Told the length in seconds of every wait between attempts, before it starts.
  std::function<void(std::uint64_t)> on_pause;
  // JPEG picture to frame; none when it does not decode. Unset: the camera's decoder.
  std::function<std::optional<vcam::Frame>(std::span<const std::uint8_t>)> decode;
  std::chrono::milliseconds tick{10};
  std::chrono::milliseconds ping{5000};
};

// Spawns the client task for `target` on the run time. It acts on `client` only
// while `task` is the client's current task number, and ends (face state Off,
// held voice let go) once `stop` is set.
runtime::Task face_client_run(FaceTarget target, FaceTaskEnv env, runtime::FlagPtr stop,
                              std::shared_ptr<FaceClient> client, std::uint64_t task);

}  // namespace velmora::face
