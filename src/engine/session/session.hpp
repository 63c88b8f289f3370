#pragma once
// One translation-server session per lane ("out", "in", "room", and the call
// voice's own "out" session): connection with the hello (and a session ticket in
// ticket mode), the running session that streams captured audio up and plays the
// translated voice, and the task that reconnects by the rules below until the
// engine stops or a server refuses the lane for good.
#include "audio/contract/playback_queue.hpp"
#include "engine/call_voice/call_voice.hpp"
#include "base/common/json.hpp"
#include "audio/contract/events.hpp"
#include "audio/contract/lanes.hpp"
#include "base/net/ws_client.hpp"
#include "base/runtime/async.hpp"
#include "engine/session/tracks.hpp"
#include "engine/ticket/session_error.hpp"
#include "engine/ticket/ticket.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace velmora::session {

using audio::SessionStatus;
using ticket::SessionError;
using ticket::truncate_chars;

// An item of a lane's command channel.
struct LaneCommand {
  enum class Kind { Hears, Speaks, Json };
  Kind kind = Kind::Json;
  std::string lang;  // Hears, Speaks
  json value;        // Json: sent to the server unchanged

  static LaneCommand hears(std::string l) { return {Kind::Hears, std::move(l), nullptr}; }
  static LaneCommand speaks(std::string l) { return {Kind::Speaks, std::move(l), nullptr}; }
  static LaneCommand raw(json v) { return {Kind::Json, {}, std::move(v)}; }
};
using LaneCommandSender = runtime::Sender<LaneCommand>;
using LaneCommandReceiver = runtime::Receiver<LaneCommand>;

// A text shared between a lane's task and the commands, behind its own lock.
class SharedText {
 public:
  explicit SharedText(std::string v = {}) : value_(std::move(v)) {}
  std::string get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(std::string v) {
    std::lock_guard lock(mu_);
    value_.swap(v);
  }

 private:
  mutable std::mutex mu_;
  std::string value_;
};
using SharedTextPtr = std::shared_ptr<SharedText>;

// Time as the reconnect rules see it; tests inject their own.
class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual runtime::Clock::time_point now() = 0;
  // Waits the whole seconds, or until one of the flags turns true.
  virtual runtime::awaitable<void> sleep(std::chrono::seconds d, std::vector<runtime::FlagPtr> stops) = 0;
};
std::shared_ptr<SessionClock> real_session_clock();

// Deadlines of one session; fixed by the protocol, shortened only by tests.
struct SessionTiming {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds ready{15000};
  std::chrono::milliseconds bye{15000};
  std::chrono::milliseconds stats_every{2000};
  // A server that sends nothing and answers no ping for this long has lost the
  // connection (the reconnect rules take over).
  std::chrono::milliseconds idle{20000};
};

// Everything a lane's session task owns or shares (built at engine launch).
struct LaneConfig {
  std::string name;        // "out", "in" or "room"
  std::string server_url;  // without a ticket context
  json hello = json::object();
  std::shared_ptr<ticket::TicketContext> ticket;  // ticket mode only

  audio::LaneReceiver capture;                    // chunks to send up
  audio::QueuePtr player;                         // main player queue
  audio::QueuePtr second_player;                  // one-to-one "out": the monitor queue
  TrackTablePtr tracks;                           // room mode
  SharedTextPtr hears;                            // optional override for each attempt
  SharedTextPtr speaks;                           // optional; the session keeps speaks changes here
  bool lip_sync = false;                          // this lane's voice drives the avatar's face
  call_voice::PlayGatePtr play_gate;              // the call voice's session: plays only while open
  std::shared_ptr<LaneCommandReceiver> commands;  // optional

  audio::EventSender events;
  runtime::FlagPtr stop;  // the run's stop signal; only ever turns true

  std::shared_ptr<SessionClock> clock = real_session_clock();
  SessionTiming timing;
  std::string tls_ca_file;  // loopback tests only; empty = system roots
};

// ---- small functions shared with other parts -------------------------------

SessionStatus session_status(const std::string& direction, SessionStatus::State state, const std::string& detail);
SessionStatus bare_session_status(const std::string& direction, SessionStatus::State state);

// "html", "tls" or "other" for a failed WebSocket connection.
std::string classify_connect_error(const net::WsConnectError& e);

// The host part of a URL as shown in network failures (at most 120 characters).
std::string shown_server(const std::string& url);

// A fatal server error: type "error", no seq, no stage, a non-blank code.
std::optional<ticket::ServerError> parse_server_error(const json& message);

// The process-wide flag "the program captures the call" (starts true): the last
// desktop.process_capture seen by an "in" lane.
bool program_capture_flag();

// ---- one attempt ------------------------------------------------------------

struct Connected {
  std::unique_ptr<net::WsConnection> ws;
  json ready;
  // The languages the hello asked for: the session's own when the server's
  // "ready" names none (many servers answer a bare ready).
  std::string asked_src, asked_dst;
};
struct Stopped {};
using ConnectOutcome = std::variant<Connected, Stopped, SessionError>;

// Ticket (in ticket mode), WebSocket, hello, "ready". `stops` are the run's stop
// signal and, for an abortable task, its abort flag.
runtime::awaitable<ConnectOutcome> connect_session(std::optional<std::string> hears, std::optional<std::string> speaks,
                                                   const LaneConfig& lane, std::vector<runtime::FlagPtr> stops);

struct Ended {};
using DriveOutcome = std::variant<Ended, SessionError>;

// The connected session until a clean end ("bye") or a failure. The run's stop
// signal starts the "bye" exchange; `abort` (the task's own abort request) ends
// the session at once: no "bye", nothing more played.
runtime::awaitable<DriveOutcome> drive_session(Connected c, LaneConfig& lane, std::vector<runtime::FlagPtr> stops,
                                               const runtime::FlagPtr& abort);

// The lane's task body: attempts and the reconnect rules until done. `abort`,
// when given, ends the task at once without any further status or message.
runtime::awaitable<void> run_session(std::shared_ptr<LaneConfig> lane, runtime::FlagPtr abort = nullptr);

// Spawns run_session on the run time; the handle can be awaited or aborted.
runtime::Task spawn_session(std::shared_ptr<LaneConfig> lane);

}  // namespace velmora::session
