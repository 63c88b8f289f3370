/*
 * Asks the web application for a face session and sorts the answer into ready, starting, refused
 * or failed. FaceSessionRequester gathers address, token and options, request_face_session posts
 * the target as JSON, and classify_face_session maps status and body to the outcome. Failures are
 * returned as outcomes whose kind decides how the caller waits before asking again.
 */
#include "camera/face/face_request.hpp"
#include "base/common/json_bounds.hpp"

#include "base/common/json.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmora::face {

namespace {

// Compares characters directly, so the result does not depend on the locale or on whether char is
// signed.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string member_text(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Accepts only a whole number of seconds: " +30 " gives 30, while "-5", "1.5", a date or an empty
// text give none.
std::optional<std::uint64_t> parse_retry_after(std::string_view raw) {
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    // Runs on the raw text before trimming, so a line break at the end rejects the value instead
    // of being trimmed away.
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return std::nullopt;
  }
  std::string_view s = trim(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161, a digit of 5 still
    // fits exactly, but a 6 is rejected.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

FaceSessionOutcome classify_face_session(long status, const std::optional<std::string>& retry_after,
                                         std::string_view body) {
  // A body that does not parse becomes null and leaves the error text empty, so the status alone
  // names the reason, as in "http_404".
  const nlohmann::json doc = velmora::parse_bounded(body).value_or(nullptr);
  const std::string error = member_text(doc, "error");

  if (status == 400 || status == 401 || status == 403 || status == 404)
    return FaceSessionOutcome::refused(error.empty() ? fmt::format("http_{}", status) : error);
  if (status == 503) {
    if (error == "face_starting") {
      std::optional<std::uint64_t> after = retry_after ? parse_retry_after(*retry_after) : std::nullopt;
      // A wait of 2 becomes 5 and 300 becomes 60; a missing or unreadable header gives 20.
      return FaceSessionOutcome::starting(after ? std::clamp<std::uint64_t>(*after, 5, 60) : 20);
    }
    return FaceSessionOutcome::refused(error.empty() ? "http_503" : error);
  }
  if (status == 200) {
    if (doc.is_object()) {
      auto url = doc.find("ws_url");
      auto ticket = doc.find("ticket");
      if (url != doc.end() && url->is_string() && ticket != doc.end() && ticket->is_string()) {
        const auto& u = url->get_ref<const std::string&>();
        const auto& t = ticket->get_ref<const std::string&>();
        // The scheme test is case-sensitive. A 200 answer that fails any of these checks is a
        // failure, not a refusal.
        if ((u.starts_with("wss://") || u.starts_with("ws://")) && !t.empty()) return FaceSessionOutcome::ready(u, t);
      }
    }
    return FaceSessionOutcome::failed("bad answer");
  }
  return FaceSessionOutcome::failed(fmt::format("http_{}", status));
}

std::string face_session_address(std::string_view web_base) {
  while (!web_base.empty() && web_base.back() == '/') web_base.remove_suffix(1);
  return fmt::format("{}/api/face/pc-session", web_base);
}

FaceSessionOutcome FaceSessionRequester::face_session_url(const FaceTarget& target,
                                                          std::function<bool()> cancelled) const {
  const std::string url = face_session_address(web_base);
  // Fetched anew for each request, so a changed token is picked up. Without a source the token is
  // empty and the request is refused before it is sent.
  const std::string token = token_source ? token_source() : std::string();
  // Works on a copy, so this call's cancel check does not end up in the shared options.
  net::HttpOptions options = http;
  options.cancelled = std::move(cancelled);
  return request_face_session(url, token, target, options);
}

FaceSessionOutcome request_face_session(const std::string& url, std::string_view token, const FaceTarget& target,
                                        const net::HttpOptions& http) {
  const std::string_view bearer = trim(token);
  if (bearer.empty()) return FaceSessionOutcome::refused("unauthorized");
  const nlohmann::json body = {{"avatar_id", target.avatar_id}, {"variation", target.variation}, {"lang", target.lang}};
  net::HttpOptions options = http;
  // Only ever lowers the caller's limit.
  options.max_body = std::min(options.max_body, kMaxFaceSessionAnswerBytes);
  auto answer = net::post_json(url, body.dump(), std::string(bearer), options);
  if (!answer) {
    // A setup failure keeps its own message; kinds other than this and TooLarge are all reported
    // as "network".
    if (answer.error().kind == net::HttpFailure::Kind::Setup) return FaceSessionOutcome::failed(answer.error().message);
    if (answer.error().kind == net::HttpFailure::Kind::TooLarge) return FaceSessionOutcome::failed("answer too large");
    return FaceSessionOutcome::failed("network");
  }
  return classify_face_session(answer->status, answer->header("retry-after"), answer->body);
}

}  // namespace velmora::face
