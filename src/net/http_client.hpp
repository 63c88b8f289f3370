#pragma once
// Our HTTP client for JSON requests to the web application (libcurl).
//
// TLS trusts the system's certificates and verifies the host name. The bearer
// token goes only into the Authorization header and is never logged.
#include <chrono>
#include <expected>
#include <string>

namespace velmora::net {

struct HttpOptions {
  // Whole request: connection, sending and the complete answer.
  std::chrono::milliseconds timeout{10000};
  // Extra CA file to trust instead of the system bundle (tests on loopback);
  // empty in the application.
  std::string ca_file;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Kind { Setup, Timeout, Transport };
  Kind kind = Kind::Transport;
  std::string message;
};

// POST with a JSON body and "Authorization: Bearer {token}" (no header when the
// token is empty). Blocks the calling thread for at most the time-out.
std::expected<HttpAnswer, HttpFailure> post_json(const std::string& url, const std::string& json_body,
                                                 const std::string& bearer_token, const HttpOptions& options = {});

}  // namespace velmora::net
