/*
 * Renders a session's status as JSON, with the state written as a lower-case word; every key is
 * set on each call, empty texts included.
 */
#include "audio/contract/events.hpp"

namespace velmora::audio {

const char* session_state_name(SessionStatus::State s) {
  switch (s) {
    case SessionStatus::State::Idle: return "idle";
    case SessionStatus::State::Connecting: return "connecting";
    case SessionStatus::State::Ready: return "ready";
    case SessionStatus::State::Reconnecting: return "reconnecting";
    case SessionStatus::State::Closed: return "closed";
    case SessionStatus::State::Error: return "error";
  }
  // Reached only when `s` holds a value outside the enumerators, so the caller gets a valid string
  // even then.
  return "idle";
}

ojson session_status_json(const SessionStatus& s) {
  ojson o = ojson::object();
  o["direction"] = s.direction;
  o["state"] = session_state_name(s.state);
  o["detail"] = s.detail;
  o["src"] = s.src;
  o["dst"] = s.dst;
  o["voice"] = s.voice;
  o["server"] = to_ordered(s.server);
  o["engines"] = to_ordered(s.engines);
  o["stage"] = s.stage;
  return o;
}

}  // namespace velmora::audio
