#pragma once
// Our HTTP client for the web application (libcurl): JSON requests and file
// downloads.
//
// TLS trusts the system's certificates and verifies the host name. The bearer
// token goes only into the Authorization header and is never logged.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::net {

// The bound on an answer's body for a request that names none.
inline constexpr std::size_t kDefaultMaxBody = 1024 * 1024;

struct HttpOptions {
  // Whole request: connection, sending and the complete answer.
  std::chrono::milliseconds timeout{10000};
  // Extra CA file to trust instead of the system bundle (tests on loopback);
  // empty in the application.
  std::string ca_file;
  // Largest body accepted: every answer has a bound, the default one far above
  // any JSON answer of the web application. An answer that announces a longer
  // body, or sends one, fails as TooLarge without the rest being read.
  std::size_t max_body = kDefaultMaxBody;
  // Asked while the request runs (callable from the request's thread): true
  // abandons the exchange as Cancelled.
  std::function<bool()> cancelled;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
  // Header fields of the final answer in arrival order: the name lower-cased,
  // the value as received (line end removed).
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of that header (name in any letter case).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpFailure {
  enum class Kind { Setup, Timeout, Transport, TooLarge, Cancelled };
  Kind kind = Kind::Transport;
  std::string message;
};

// POST with a JSON body and "Authorization: Bearer {token}" (no header when the
// token is empty). Blocks the calling thread for at most the time-out.
std::expected<HttpAnswer, HttpFailure> post_json(const std::string& url, const std::string& json_body,
                                                 const std::string& bearer_token, const HttpOptions& options = {});

// GET of the whole resource; blocks for at most the time-out.
std::expected<HttpAnswer, HttpFailure> get(const std::string& url, const HttpOptions& options = {});

}  // namespace velmora::net
