#pragma once
// The failure of one step of a translation-server session (ticket, connection,
// running session). The session task decides from its shape whether to retry,
// wait for a starting server or for the host's approval, or give up.
#include <cstdint>
#include <string>
#include <variant>

namespace velmora::ticket {

struct PlainError {
  std::string message;
};
struct ServerError {
  std::string code;
  std::string message;
};
struct StartingError {
  std::int64_t eta_s = 60;
  std::int64_t retry_after_s = 10;
};
struct ApprovalError {
  std::string state;
};
struct NetworkError {
  std::string server;  // the host part shown to the user
  std::string message;
  std::string kind;  // "html", "tls", "other" or "timeout"
};

using SessionError = std::variant<PlainError, ServerError, StartingError, ApprovalError, NetworkError>;

inline bool operator==(const PlainError& a, const PlainError& b) { return a.message == b.message; }
inline bool operator==(const ServerError& a, const ServerError& b) {
  return a.code == b.code && a.message == b.message;
}
inline bool operator==(const StartingError& a, const StartingError& b) {
  return a.eta_s == b.eta_s && a.retry_after_s == b.retry_after_s;
}
inline bool operator==(const ApprovalError& a, const ApprovalError& b) { return a.state == b.state; }
inline bool operator==(const NetworkError& a, const NetworkError& b) {
  return a.server == b.server && a.message == b.message && a.kind == b.kind;
}

}  // namespace velmora::ticket
