#pragma once
// Our WebSocket client (ws:// and wss://) for the translation and face servers.
//
// TLS trusts the system's certificates and verifies the host name. The upgrade
// request carries no header of our own: credentials travel in the first message.
// Beast stays inside ws_client.cpp; this header only needs the run time.
//
// A connection is driven by coroutines on the run time. Received frames arrive
// on `incoming()`, an rt channel, so a session can race them against its other
// inputs with runtime::race. One read loop runs per connection; sends and close are
// awaited one at a time by their single owner.
#include "base/runtime/async.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora::net {

struct WsFrame {
  enum class Kind { Text, Binary, Closed, Error };
  Kind kind = Kind::Text;
  std::string data;          // payload (Text, Binary) or the error's text (Error)
  bool close_frame = false;  // Closed: the peer sent a close frame (else the stream ended)
  // The frame's share of the connection's incoming budget, given back when the
  // last copy of the frame goes.
  std::shared_ptr<void> charge;
};

// What a connection holds of frames its owner has not taken yet. When either
// limit is reached the connection stops reading until the owner catches up:
// TCP then slows the peer down, and nothing received is dropped.
inline constexpr std::size_t kWsIncomingBytes = 4u << 20;
inline constexpr std::size_t kWsIncomingFrames = 1024;
// The largest message accepted; a bigger one ends the connection.
inline constexpr std::size_t kWsMessageMax = 1u << 20;

struct WsConnectError {
  std::string message;         // the error's text
  std::string detail;          // further diagnostic text (TLS verification, HTTP status)
  bool http_response = false;  // the server answered the upgrade with plain HTTP
  bool timeout = false;        // the deadline passed
  bool stopped = false;        // a stop flag turned true first
};

struct WsOptions {
  // Covers name resolution, TCP, TLS and the upgrade.
  std::chrono::milliseconds deadline{10000};
  // Keep-alive of an open connection: after half of this without anything
  // received a ping goes out; when nothing (not even the pong) has come by the
  // end of it, the connection is lost (an Error frame).
  std::chrono::milliseconds idle{20000};
  // Extra CA file trusted instead of the system's roots (loopback tests); empty
  // in the application.
  std::string ca_file;
  // Name resolution (blocking, run on the blocking pool): the host's addresses
  // as numeric texts, or the failure's text. Unset: the system's resolver.
  // Tests put a resolver that hangs here.
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)> resolve;
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Frames in arrival order. The channel ends after a Closed or Error frame.
  virtual runtime::Receiver<WsFrame>& incoming() = 0;
  // An error text when the frame could not be sent.
  virtual runtime::awaitable<std::expected<void, std::string>> send_text(std::string text) = 0;
  // The bytes must stay alive until the send completes.
  virtual runtime::awaitable<std::expected<void, std::string>> send_binary(std::span<const std::uint8_t> bytes) = 0;
  // Sends a close frame (normal closure); errors are ignored.
  virtual runtime::awaitable<void> close() = 0;
  // Drops the connection without a close handshake; safe from any thread.
  virtual void drop() = 0;
};

using WsConnectResult = std::expected<std::unique_ptr<WsConnection>, WsConnectError>;

// Opens the connection. Ends early, with a "parado" error, when any of the
// flags turns true.
runtime::awaitable<WsConnectResult> ws_connect(std::string url, WsOptions options,
                                               std::vector<runtime::FlagPtr> stops = {});

// The parts of a ws:// or wss:// URL.
struct WsUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string target;  // path and query, "/" when empty
};
std::expected<WsUrl, std::string> parse_ws_url(const std::string& url);

// Whether a secret may travel to this address: wss:// anywhere, plain ws://
// only to this computer (localhost, 127.0.0.0/8, ::1).
bool ws_url_keeps_secrets(const std::string& url);

}  // namespace velmora::net
