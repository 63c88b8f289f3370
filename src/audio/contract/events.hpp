#pragma once
// The engine's event channel: what the lanes' sessions, the audio thread and
// the push-to-talk key source tell the engine's event task. Unbounded, many
// senders, one reader task (which races it against its abort flag).
#include "base/common/json.hpp"
#include "base/runtime/channel.hpp"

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
  uint32_t releaseMs = 0;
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

inline std::pair<EventSender, EventReceiver> event_channel() { return runtime::unbounded_channel<EngineEvent>(); }

// Queues one event; a closed channel drops it silently.
inline void send_engine_event(EventSender& sender, EngineEvent event) { (void)sender.send(std::move(event)); }

}  // namespace velmora::audio
