#pragma once
// The face session request: before the face client opens its WebSocket to the
// face-render server it asks the web application for a session, one HTTPS POST
// that answers with the WebSocket address and a single-use ticket. Every answer
// is folded into one of four outcomes; the request itself never retries.
#include "base/net/http_client.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::face {

// What to render: a bank avatar's id and variation, in the language the user's
// translated voice speaks.
struct FaceTarget {
  std::string avatar_id;
  std::string variation;
  std::string lang;
  bool operator==(const FaceTarget&) const = default;
};

struct FaceSessionOutcome {
  enum class Kind {
    Ready,     // ws_url ("wss://" or "ws://") and a non-empty ticket
    Starting,  // a renderer is starting: ask again after retry_after_s (5 to 60)
    Refused,   // turned down: asking again soon will not help
    Failed,    // no usable answer: asking again later may help
  };
  Kind kind = Kind::Failed;
  std::string ws_url;
  std::string ticket;
  std::uint64_t retry_after_s = 0;
  std::string reason;  // Refused, Failed

  static FaceSessionOutcome ready(std::string url, std::string ticket) {
    return {Kind::Ready, std::move(url), std::move(ticket), 0, {}};
  }
  static FaceSessionOutcome starting(std::uint64_t s) { return {Kind::Starting, {}, {}, s, {}}; }
  static FaceSessionOutcome refused(std::string r) { return {Kind::Refused, {}, {}, 0, std::move(r)}; }
  static FaceSessionOutcome failed(std::string r) { return {Kind::Failed, {}, {}, 0, std::move(r)}; }
  bool operator==(const FaceSessionOutcome&) const = default;
};

// A Retry-After value in seconds: only visible ASCII and tabs, then (trimmed)
// an unsigned decimal that fits 64 bits with at most one leading "+". An HTTP
// date or anything else gives nothing.
std::optional<std::uint64_t> parse_retry_after(std::string_view raw);

// The outcome of an answer: its status, its Retry-After field (when sent) and
// its body.
FaceSessionOutcome classify_face_session(long status, const std::optional<std::string>& retry_after,
                                         std::string_view body);

// "{web_base}/api/face/pc-session", the base's trailing "/" removed.
std::string face_session_address(std::string_view web_base);

// Makes the requests of one face client run: the web application's base
// address and the access token, asked for at each request.
struct FaceSessionRequester {
  std::string web_base;
  std::function<std::string()> token_source;
  // Time-out 10 s; tests add their CA file here.
  net::HttpOptions http;

  // One request (blocking, for the blocking pool). `cancelled` turning true
  // abandons the exchange (the outcome is then Failed "network").
  FaceSessionOutcome face_session_url(const FaceTarget& target, std::function<bool()> cancelled = {}) const;
};

// A session answer is an address and a ticket; a far larger one is not read
// whole (Failed "answer too large").
inline constexpr std::size_t kMaxFaceSessionAnswerBytes = 64 * 1024;

// The request itself: nothing is sent for a token that is blank once trimmed.
FaceSessionOutcome request_face_session(const std::string& url, std::string_view token, const FaceTarget& target,
                                        const net::HttpOptions& http);

}  // namespace velmora::face
