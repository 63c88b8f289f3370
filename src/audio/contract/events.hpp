#pragma once
// The engine's event channel: what the lanes' sessions, the audio thread and
// the push-to-talk key source tell the engine's event task. Many senders, one
// reader task (which races it against its abort flag). The channel is bounded
// for what a server can send as fast as it likes: a session forwards the
// server's messages only while there is room (`session_can_forward`), and
// waits for room otherwise, so a flood slows the server's connection instead
// of piling up here. Everything else (statuses, logs of our own, the audio
// thread's and the key source's news) is rare, and goes in past the bound:
// those senders may neither wait nor lose what they send.
#include "base/common/json.hpp"
#include "base/runtime/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmora::audio {

struct SessionStatus {
  enum class State { Idle, Connecting, Ready, Reconnecting, Closed, Error };
  std::string direction;
  std::string detail;
  std::string src, dst, voice;
  std::string stage;
  json server;   // null when the server gave none
  json engines;  // null when the server gave none
  State state = State::Idle;
};
const char* session_state_name(SessionStatus::State s);
// Keys: direction, state, detail, src, dst, voice, server, engines, stage.
ojson session_status_json(const SessionStatus& s);

namespace ev {
struct Session {
  SessionStatus status;
};
struct Event {
  std::string direction;
  json event;
};
struct Log {
  std::string text;
};
struct Alert {
  std::optional<std::string> text;
};
struct StateChanged {};
using StatusChanged = StateChanged;  // the audio wiring report's name for it
struct Ptt {
  uint32_t release_ms = 0;
  bool latched = false;
};
struct SessionEnded {
  std::string direction, code, message;
};
struct MicReopened {
  std::string device;
};
}  // namespace ev

using EngineEvent = std::variant<ev::Session, ev::Event, ev::Log, ev::Alert, ev::StateChanged, ev::Ptt,
                                 ev::SessionEnded, ev::MicReopened>;

using EventSender = runtime::Sender<EngineEvent>;
using EventReceiver = runtime::Receiver<EngineEvent>;

// Events a run's channel holds before a session waits to forward more of a
// server's messages.
inline constexpr std::size_t kEventChannelBound = 1024;

inline std::pair<EventSender, EventReceiver> event_channel() {
  return runtime::bounded_channel<EngineEvent>(kEventChannelBound);
}

// Queues one event, never waiting and never refused for the bound; a closed
// channel drops it silently.
inline void send_engine_event(EventSender& sender, EngineEvent event) { (void)sender.force_send(std::move(event)); }

// Whether a session may forward another server message now (else it waits on
// `sender.room_point()`).
inline bool session_can_forward(const EventSender& sender) { return sender.has_room(); }

}  // namespace velmora::audio
