/*
 * Gives sessions their clock and status records, and reduces connection failures, server URLs and
 * server messages to short values. The clock is one shared object whose sleep can be cut short by
 * stop flags. The other functions keep no state: each works from its arguments alone, and input
 * that does not fit falls back to a plain result such as "other" or nullopt.
 */
#include "engine/session/session.hpp"

#include <algorithm>
#include <cctype>

namespace velmora::session {

namespace {
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class RealClock final : public SessionClock {
 public:
  runtime::Clock::time_point now() override { return runtime::Clock::now(); }
  runtime::awaitable<void> sleep(std::chrono::seconds d, std::vector<runtime::FlagPtr> stops) override {
    std::vector<runtime::WaitPoint> arms;
    // Null flags are skipped, so a caller may pass optional ones. With none left there is nothing
    // to race, and the plain timed sleep is used.
    for (auto& f : stops)
      if (f) arms.push_back(f->wait_point());
    // The deadline is fixed before any wait begins.
    auto deadline = runtime::Clock::now() + d;
    if (arms.empty()) {
      co_await runtime::sleep_until(deadline);
      co_return;
    }
    co_await runtime::race(arms, deadline);
  }
};
}  // namespace

std::shared_ptr<SessionClock> real_session_clock() {
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

SessionStatus session_status(const std::string& direction, SessionStatus::State state, const std::string& detail) {
  SessionStatus s;
  s.direction = direction;
  s.state = state;
  s.detail = detail;
  s.server = nullptr;
  s.engines = nullptr;
  return s;
}

SessionStatus bare_session_status(const std::string& direction, SessionStatus::State state) {
  return session_status(direction, state, "");
}

std::string classify_connect_error(const net::WsConnectError& e) {
  // An HTTP answer decides first, so a response whose text mentions a certificate is still "html".
  // The text search ignores case: "Invalid Certificate" gives "tls".
  if (e.http_response) return "html";
  std::string text = lower(e.message + " " + e.detail);
  for (const char* needle : {"certificate", "unknownissuer", "untrusted", "tls"})
    if (text.find(needle) != std::string::npos) return "tls";
  return "other";
}

std::string shown_server(const std::string& url) {
  std::string rest = url;
  if (auto p = url.find("://"); p != std::string::npos) rest = url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    std::string tail = rest.substr(colon + 1);
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; })) rest.resize(colon);
  }
  return truncate_chars(rest, 120);
}

std::optional<ticket::ServerError> parse_server_error(const json& m) {
  if (!m.is_object()) return std::nullopt;
  auto type = m.find("type");
  if (type == m.end() || !type->is_string() || *type != "error") return std::nullopt;
  // A seq or stage that is present and not null rules the message out; an absent one and an
  // explicit null count the same.
  auto seq = m.find("seq");
  if (seq != m.end() && !seq->is_null()) return std::nullopt;
  auto stage = m.find("stage");
  if (stage != m.end() && !stage->is_null()) return std::nullopt;
  auto code = m.find("code");
  if (code == m.end() || !code->is_string()) return std::nullopt;
  std::string c = code->get<std::string>();
  const char* ws = " \t\r\n\f\v";
  auto b = c.find_first_not_of(ws);
  // A code made only of whitespace counts as no code. A missing or non-string message is tolerated
  // and leaves the text empty.
  if (b == std::string::npos) return std::nullopt;
  c = c.substr(b, c.find_last_not_of(ws) - b + 1);
  ticket::ServerError e{c, ""};
  auto msg = m.find("message");
  if (msg != m.end() && msg->is_string()) e.message = msg->get<std::string>();
  return e;
}

}  // namespace velmora::session
