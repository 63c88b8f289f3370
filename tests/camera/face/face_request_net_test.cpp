/*
 * Exercises the face session request from both ends: what is sent, and which outcome each HTTP
 * answer turns into. Most tests point a requester at a loopback server, set the server's fallback
 * reply first, then compare the whole FaceSessionOutcome, texts and wait included. The Retry-After
 * and nesting tables call parse_retry_after and classify_face_session directly, with no server.
 * The outcomes checked are ready with an address and a ticket, starting with a wait, and refused
 * or failed with a reason.
 */
#include "base/common/json_bounds.hpp"
#include "camera/face/face_request.hpp"
#include "support/loopback/http_server.hpp"
#include "support/loopback/test_ca.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using face::FaceSessionOutcome;

namespace {

const face::FaceTarget kRequestTarget{"abc", "a1", "pt-BR"};

// The CA file is set for plain http too, so one helper serves both passes of the classification
// test.
face::FaceSessionRequester requester(const HttpServer& srv, std::string token = "tok") {
  face::FaceSessionRequester r;
  r.web_base = srv.base_url();
  // The lambda owns a copy of the token, so it stays valid after this function's parameter is
  // gone.
  r.token_source = [token] { return token; };
  r.http.ca_file = TestCa::instance().ca_file().string();
  return r;
}

// Without retry_after no header is added at all, which keeps a missing Retry-After apart from an
// unusable one.
HttpResponse answer(int status, std::string body, std::optional<std::string> retry_after = std::nullopt) {
  auto r = HttpResponse::json(status, std::move(body));
  if (retry_after) r.headers.push_back({"Retry-After", *retry_after});
  return r;
}

}  // namespace

// A 200 is ready only with a ws or wss address and a non-empty string ticket; otherwise it is a
// bad answer. A 503 whose error is face_starting is starting, with the wait held between 5 and 60:
// 2 becomes 5, 600 becomes 60, +30 stays 30, and a missing or unreadable value gives 20. Other
// 503s and 400, 401, 403 and 404 are refusals, named by the error string or, failing that, by
// http_ and the status. The remaining statuses here, 201 included, are failures whatever the body
// says.
TEST(FaceSessionRequest, AnswersAreClassified) {
  struct Case {
    const char* name;
    HttpResponse reply;
    FaceSessionOutcome want;
  } cases[] = {
      {"ready", answer(200, R"({"ws_url":"wss://face.example/ws","ticket":"t1"})"),
       FaceSessionOutcome::ready("wss://face.example/ws", "t1")},
      {"ready, texts kept as sent", answer(200, R"({"ws_url":"ws://h/ws ","ticket":" x "})"),
       FaceSessionOutcome::ready("ws://h/ws ", " x ")},
      {"starting, Retry-After 2", answer(503, R"({"error":"face_starting"})", "2"), FaceSessionOutcome::starting(5)},
      {"starting, Retry-After 600", answer(503, R"({"error":"face_starting"})", "600"),
       FaceSessionOutcome::starting(60)},
      {"starting, Retry-After +30", answer(503, R"({"error":"face_starting"})", "+30"),
       FaceSessionOutcome::starting(30)},
      {"starting, Retry-After -1", answer(503, R"({"error":"face_starting"})", "-1"), FaceSessionOutcome::starting(20)},
      {"starting, Retry-After a date", answer(503, R"({"error":"face_starting"})", "Wed, 21 Oct 2026 07:28:00 GMT"),
       FaceSessionOutcome::starting(20)},
      {"starting, no Retry-After", answer(503, R"({"error":"face_starting"})"), FaceSessionOutcome::starting(20)},
      {"503 busy", answer(503, R"({"error":"busy"})"), FaceSessionOutcome::refused("busy")},
      {"503 empty body", answer(503, ""), FaceSessionOutcome::refused("http_503")},
      {"503 not JSON", answer(503, "<html>down</html>"), FaceSessionOutcome::refused("http_503")},
      {"401 with error", answer(401, R"({"error":"unauthorized"})"), FaceSessionOutcome::refused("unauthorized")},
      {"403 with error", answer(403, R"({"error":"no_plan"})"), FaceSessionOutcome::refused("no_plan")},
      {"404 HTML", answer(404, "<html>not found</html>"), FaceSessionOutcome::refused("http_404")},
      {"400 error not a string", answer(400, R"({"error":5})"), FaceSessionOutcome::refused("http_400")},
      {"400 body an array", answer(400, R"(["error"])"), FaceSessionOutcome::refused("http_400")},
      {"405 is not a refusal", answer(405, R"({"error":"method"})"), FaceSessionOutcome::failed("http_405")},
      {"429 is not a refusal", answer(429, R"({"error":"slow down"})"), FaceSessionOutcome::failed("http_429")},
      {"500", answer(500, R"({"error":"boom"})"), FaceSessionOutcome::failed("http_500")},
      {"201 with a valid body", answer(201, R"({"ws_url":"wss://h/ws","ticket":"t"})"),
       FaceSessionOutcome::failed("http_201")},
      {"200 https address", answer(200, R"({"ws_url":"https://h/ws","ticket":"t"})"),
       FaceSessionOutcome::failed("bad answer")},
      {"200 empty ticket", answer(200, R"({"ws_url":"ws://h/ws","ticket":""})"),
       FaceSessionOutcome::failed("bad answer")},
      {"200 ticket a number", answer(200, R"({"ws_url":"ws://h/ws","ticket":7})"),
       FaceSessionOutcome::failed("bad answer")},
      {"200 not JSON", answer(200, "ok"), FaceSessionOutcome::failed("bad answer")},
  };
  // The whole table runs again over TLS on a fresh server, since the transport must not change an
  // outcome.
  for (bool tls : {false, true}) {
    HttpServer srv(HttpServerOptions{.tls = tls});
    for (auto& c : cases) {
      // Replaced before each request; it returns a copy of the reply, so the same row can be
      // served again in the second pass.
      srv.set_fallback([&](const HttpRequest&) { return c.reply; });
      EXPECT_EQ(requester(srv).face_session_url(kRequestTarget), c.want) << c.name << (tls ? " (https)" : "");
    }
  }
}

TEST(FaceSessionRequest, RequestCarriesTheTrimmedTokenAndTheTarget) {
  HttpServer srv;
  srv.set_fallback([](const HttpRequest&) { return answer(200, R"({"ws_url":"ws://h/ws","ticket":"t"})"); });
  auto r = requester(srv, "  secret \t");
  // Extra trailing slashes on the base must not reach the path: the target below still begins with
  // a single slash.
  r.web_base += "///";
  ASSERT_EQ(r.face_session_url(kRequestTarget).kind, FaceSessionOutcome::Kind::Ready);
  auto reqs = srv.requests();
  // Ends the test if the count is wrong, because reqs[0] on an empty vector is undefined.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/face/pc-session");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer secret");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // Compared as parsed JSON, so key order and spacing are free, but a missing or additional key
  // fails.
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body),
            (nlohmann::json{{"avatar_id", "abc"}, {"variation", "a1"}, {"lang", "pt-BR"}}));
}

TEST(FaceSessionRequest, NoAnswerIsANetworkFailureAndNoTokenSendsNothing) {
  HttpServer srv;
  srv.set_fallback([](const HttpRequest&) {
    HttpResponse r;
    r.stall = true;
    return r;
  });
  // A short time-out stands in for the 10 s one: the server never answers.
  auto r = requester(srv);
  r.http.timeout = 200ms;
  EXPECT_EQ(r.face_session_url(kRequestTarget), FaceSessionOutcome::failed("network"));
  EXPECT_EQ(requester(srv, " \t ").face_session_url(kRequestTarget), FaceSessionOutcome::refused("unauthorized"));
  EXPECT_EQ(requester(srv, "").face_session_url(kRequestTarget), FaceSessionOutcome::refused("unauthorized"));
  // The one request is the stalled one: the two calls with blank tokens were refused without
  // reaching the server.
  EXPECT_EQ(srv.request_count(), 1u);
  srv.stop();
  // Nobody listens any more.
  EXPECT_EQ(requester(srv).face_session_url(kRequestTarget), FaceSessionOutcome::failed("network"));
}

// Accepted is a run of digits with at most one plus before it, and spaces or tabs around it;
// leading zeros are fine. A value past 64 bits yields nothing rather than wrapping:
// 18446744073709551615 is read, one more is not.
TEST(FaceSessionRequest, RetryAfterValues) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    // A std::string, not a character pointer, so the last row can hold a NUL after the 3; a
    // pointer would end there and read as a valid 3.
    std::string raw;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"30", 30},
      {" \t30\t ", 30},
      {"+30", 30},
      {"0007", 7},
      {"18446744073709551615", kMax},
      {"", {}},
      {"+", {}},
      {"++3", {}},
      {"-1", {}},
      {"18446744073709551616", {}},
      {"1 2", {}},
      {"1.5", {}},
      {"3\x80", {}},
      {std::string("3\0", 2), {}},
  };
  for (auto& c : cases) EXPECT_EQ(face::parse_retry_after(c.raw), c.want) << c.raw;
}

// An avatar session's answer is an address and a ticket: a far larger one is
// not read whole.
TEST(FaceSessionRequest, AnswerPastItsBoundIsAFailure) {
  HttpServer srv;
  // The body is a valid ready answer followed by 204800 spaces, which JSON permits, so its size
  // alone makes it fail.
  srv.set_fallback([](const HttpRequest&) {
    return answer(200, R"({"ws_url":"wss://face.example/ws","ticket":"t1"})" + std::string(200 * 1024, ' '));
  });
  EXPECT_EQ(requester(srv).face_session_url(kRequestTarget), FaceSessionOutcome::failed("answer too large"));
}

// A session answer nests one level: text nested past the bound reads as no
// body, text at the bound is read, and brackets inside a string are no levels.
TEST(FaceSessionRequest, NestingPastTheBoundReadsAsNoBody) {
  // Adds a member x made of nested arrays so the text reaches the given depth, the object itself
  // counting as one level: 3 gives x the value [[]]. levels must be at least 2, as 1 leaves x
  // without a value, and the object needs a member already because the addition starts with a
  // comma.
  auto nested = [](std::string object, int levels) {
    object.pop_back();
    return object + R"(,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // Without the added member this text reads as ready and the next one as starting, so a different
  // result comes from the nesting.
  const std::string ready = R"({"ws_url":"wss://face.example/ws","ticket":"t1"})";
  const std::string starting = R"({"error":"face_starting"})";
  struct Case {
    const char* name;
    long status;
    std::string body;
    FaceSessionOutcome want;
  } cases[] = {
      {"ready at the bound", 200, nested(ready, kMaxJsonDepth),
       FaceSessionOutcome::ready("wss://face.example/ws", "t1")},
      {"ready past the bound", 200, nested(ready, kMaxJsonDepth + 1), FaceSessionOutcome::failed("bad answer")},
      {"ready far past the bound", 200, nested(ready, 200000), FaceSessionOutcome::failed("bad answer")},
      {"brackets in the ticket", 200, R"({"ws_url":"wss://face.example/ws","ticket":"[[[[{{{{"})",
       FaceSessionOutcome::ready("wss://face.example/ws", "[[[[{{{{")},
      {"starting at the bound", 503, nested(starting, kMaxJsonDepth), FaceSessionOutcome::starting(20)},
      {"starting past the bound", 503, nested(starting, kMaxJsonDepth + 1), FaceSessionOutcome::refused("http_503")},
      {"refusal past the bound", 403, nested(R"({"error":"no_plan"})", kMaxJsonDepth + 1),
       FaceSessionOutcome::refused("http_403")},
  };
  // No Retry-After is passed, hence the wait of 20 in the starting row.
  for (const auto& c : cases) EXPECT_EQ(face::classify_face_session(c.status, std::nullopt, c.body), c.want) << c.name;
}
