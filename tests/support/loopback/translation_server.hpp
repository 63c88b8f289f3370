#pragma once
// A scripted translation server on loopback (127.0.0.1, an ephemeral port unless
// one is given), speaking
// the WebSocket protocol of our translation sessions: hello and "ready", binary
// 16 kHz PCM both ways, "stats", "update", passthrough, audio_start/audio_end,
// room frames "VT" with track numbers, roster, status, error and bye.
//
// Each accepted connection runs a script (a function of the connection) on its
// own thread, with blocking calls that time out. `script_for(n, ...)` scripts the
// n-th connection (0-based); others run the default script, set with
// `on_connection` (initially `scripts::serve_ready()`).
//
// Options: TLS with the run-time test CA, or answering the upgrade request with
// a plain HTML page (a proxy's page in place of the server).
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::test {

struct WsMsg {
  enum class Kind { Text, Binary, Closed };
  Kind kind = Kind::Closed;
  std::string data;
  bool is_text() const { return kind == Kind::Text; }
  bool is_binary() const { return kind == Kind::Binary; }
  bool closed() const { return kind == Kind::Closed; }
  nlohmann::json json() const;  // null when not JSON
};

class FakeTranslationServer;

class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  virtual int index() const = 0;
  // The next frame, or nothing when none came within the time-out. A Closed
  // message ends the stream (also when the server stops).
  virtual std::optional<WsMsg> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
  // The next text frame as JSON, skipping binary frames; null on close or time-out.
  virtual nlohmann::json read_json(std::chrono::milliseconds timeout) = 0;
  // The client's first message (its hello) as JSON, waited for as long as the
  // connection lasts: on a loaded machine the client may send it long after the
  // upgrade, and a script that gave up on it would serve the client as some
  // other kind of session. Null once the peer closes or the server stops (or
  // when the message is not JSON).
  nlohmann::json read_hello();
  virtual bool send_text(const std::string& text) = 0;
  bool send_json(const nlohmann::json& j) { return send_text(j.dump()); }
  virtual bool send_binary(std::span<const std::uint8_t> bytes) = 0;
  // 16-bit samples as little-endian PCM; with a track, tagged "VT" + track number.
  bool send_pcm(std::span<const std::int16_t> samples);
  bool send_track_pcm(std::uint16_t track, std::span<const std::int16_t> samples);
  // A close frame (normal closure).
  virtual void close() = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;
  // Stops sending (TCP half-close); reads go on.
  virtual void half_close() = 0;
  // Goes silent with the connection open: nothing is read any more, so pings
  // go unanswered, and nothing is sent (a peer that hangs).
  virtual void go_silent() = 0;
  // Sleeps, returning early (false) when the server stops or the peer closes.
  virtual bool sleep(std::chrono::milliseconds d) = 0;
  virtual bool stopping() const = 0;
};

using ConnectionScript = std::function<void(ServerConnection&)>;

namespace scripts {
// Reads the hello, answers "ready" (with the extra fields merged in), then serves:
// answers "stats" with a stats message, "bye" with "bye" and a close, and stops
// on the peer's close.
ConnectionScript serve_ready(nlohmann::json ready_extra = nlohmann::json::object());
// After "ready", loops as serve_ready does; shared by custom scripts.
void serve_loop(ServerConnection& c);
// Reads the hello, then closes (close frame) before "ready".
ConnectionScript close_before_ready();
// Reads the hello, then answers nothing until the peer gives up.
ConnectionScript stall_after_hello();
// Reads the hello, then sends this message (for example an "error").
ConnectionScript answer_hello_with(nlohmann::json message);
}  // namespace scripts

struct TranslationServerOptions {
  bool tls = false;
  bool http_page = false;             // answer the upgrade with "200 OK" and an HTML page
  std::uint16_t port = 0;             // 0: an ephemeral port
  bool close_before_upgrade = false;  // read the upgrade request, then close without answering
  bool stall_before_upgrade = false;  // read the upgrade request, then answer nothing until the client leaves
};

class FakeTranslationServer {
 public:
  explicit FakeTranslationServer(TranslationServerOptions options = {});
  ~FakeTranslationServer();
  FakeTranslationServer(const FakeTranslationServer&) = delete;
  FakeTranslationServer& operator=(const FakeTranslationServer&) = delete;

  void on_connection(ConnectionScript script);
  void script_for(int index, ConnectionScript script);

  std::uint16_t port() const;
  // "ws://127.0.0.1:PORT/ws" or "wss://localhost:PORT/ws".
  std::string url() const;

  // What the server has seen, over all connections.
  int connections() const;
  std::vector<nlohmann::json> hellos() const;  // first text message of each connection
  std::vector<nlohmann::json> texts() const;   // every text message received (JSON or null)
  std::vector<std::string> raw_texts() const;  // the same, as sent
  std::size_t binary_bytes() const;
  std::vector<std::vector<std::uint8_t>> binary_frames() const;
  // When each binary frame was read (steady clock), in arrival order.
  std::vector<std::chrono::steady_clock::time_point> binary_times() const;
  // Waits until the predicate over the server holds; false on time-out.
  bool wait_until(const std::function<bool(const FakeTranslationServer&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test
