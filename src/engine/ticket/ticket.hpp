#pragma once
// Session tickets: the web application names the translation server and hands out
// a short-lived session token for it. A lane in ticket mode asks for one before it
// connects; the lanes of one engine run share a cache of the last ticket.
#include "base/common/json.hpp"
#include "base/net/http_client.hpp"
#include "engine/ticket/session_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::ticket {

struct TicketRequest {
  std::string base_url;
  std::string token;
  std::string room;
  std::string visibility;
  std::string region;
  std::string role;
  std::string mic_name;
  std::string purpose;
  bool join = false;
  bool legal_gate = false;
};

struct Ticket {
  std::string ws_url;
  std::string token;
  std::string session_id;
  std::int64_t expires_at = 0;  // seconds since 1970
  std::string pod_id;
  std::string pod_region;
  bool room_owner = false;
  std::string room_role;
  std::string voice_state;
  std::optional<json> speaker_filter;  // an object when present
  std::optional<bool> process_capture;
};

using TicketResult = std::expected<Ticket, SessionError>;

// The user message for a known error code of the ticket service, else "".
std::string ticket_error_message(std::string_view code);

// The request body: compact JSON, keys in byte order.
std::string ticket_body(const TicketRequest& req);

// "{base without trailing slashes}/api/translate/session".
std::string ticket_url(std::string_view base_url);

// An RFC 3339 date-time (lenient about "T"/"t"/blank and the zone) as seconds
// since 1970 UTC, or nothing when the text has another form.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// Maps an answer (status and body text) to a ticket or a failure; `now` is the
// wall clock in whole seconds when the answer was read.
TicketResult map_ticket_answer(long status, std::string_view body, std::int64_t now);

// The wall clock in whole seconds since 1970 (0 when it cannot be read).
std::int64_t wall_clock_seconds();

// A ticket answer is a few hundred bytes; a far larger one is not read whole
// ("ingresso de sessão: resposta grande demais").
inline constexpr std::size_t kMaxTicketAnswerBytes = 64 * 1024;

// One ticket request over HTTPS; blocks for at most the request's 10-second
// time-out. Run it off the asynchronous run time's threads.
TicketResult request_ticket(const TicketRequest& req, const net::HttpOptions& options = {});

// First n characters (Unicode scalar values) of a UTF-8 text; never splits one.
std::string truncate_chars(std::string_view text, std::size_t n);

// What the lanes of one engine run share for their tickets.
struct TicketCache {
  std::optional<Ticket> ticket;
  std::set<std::string> lanes;  // lanes that already connected with it
};

struct TicketContext {
  // Fixed request fields (token and microphone name are read per request).
  std::string base_url;
  std::string room;
  std::string visibility;
  std::string region;
  std::string role;
  std::string purpose;
  bool join = false;
  bool legal_gate = false;

  std::function<std::string()> token_provider;
  std::function<std::string()> mic_name_provider;
  // Blocking request; the session runs it on a worker thread.
  std::function<TicketResult(const TicketRequest&)> request;
  std::function<std::int64_t()> clock = wall_clock_seconds;

  // Held from the cache check until the new ticket is cached or the request has
  // failed, so the lanes of one run never ask twice at once.
  std::mutex lock;
  TicketCache cache;
};

// A context with the real request and clock.
std::shared_ptr<TicketContext> make_ticket_context(std::string base_url);

}  // namespace velmora::ticket
