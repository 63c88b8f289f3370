#pragma once
// The hosted back end and the web application as a loopback HTTP server plays
// them for the application's pages: a signed-in session of the back end's form
// (what the vault keeps, what a renewal answers) and answers the pages' origin
// may read.
#include <chrono>
#include <string>

#include "base/common/json.hpp"
#include "support/loopback/http_server.hpp"

namespace velmora::test {

inline std::string b64url(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (unsigned char c : in) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += abc[(v >> bits) & 63];
    }
  }
  if (bits > 0) out += abc[(v << (6 - bits)) & 63];
  return out;
}

inline long long unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An access token of the hosted back end's form for user u1, good for an hour.
inline std::string access_token() {
  const auto now = unix_now();
  return b64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
         b64url(json{{"sub", "u1"}, {"exp", now + 3600}, {"iat", now}}.dump()) + ".c2ln";
}

inline json session_user() {
  return {{"id", "u1"},
          {"email", "ana@example.com"},
          {"aud", "authenticated"},
          {"app_metadata", json::object()},
          {"user_metadata", {{"full_name", "Ana Lima"}}},
          {"created_at", ""}};
}

// The session the vault keeps and a renewal answers, good for an hour.
inline json session() {
  const auto now = unix_now();
  return {{"access_token", access_token()}, {"refresh_token", "refresh-1"},
          {"token_type", "bearer"},         {"expires_in", 3600},
          {"expires_at", now + 3600},       {"user", session_user()}};
}

// The pages' origin is the application's scheme: every answer allows it, and preflights pass.
inline HttpResponse hosted_answer(int status, const json& body) {
  auto r = HttpResponse::json(status, body.is_null() ? std::string() : body.dump());
  r.headers = {{"Access-Control-Allow-Origin", "*"},
               {"Access-Control-Allow-Headers",
                "authorization, content-type, apikey, x-client-info, x-supabase-api-version, accept-profile, "
                "content-profile, prefer"},
               {"Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS"}};
  return r;
}

}  // namespace velmora::test
