/*
 * Sends real ticket requests through request_ticket to a loopback HTTP or TLS server and checks
 * both ends of the exchange: the path, bearer header and JSON body that arrive, and the ticket or
 * SessionError that comes back. A test registers its handler for kPath before it asks. Failures
 * below HTTP, such as a timeout or a refused certificate, come back as a PlainError with a text of
 * their own.
 */
#include "engine/ticket/ticket.hpp"

#include "support/loopback/http_server.hpp"
#include "support/loopback/test_ca.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::ticket;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {
const char* kPath = "/api/translate/session";
}

TEST(TicketRequestNet, PostsBodyWithBearerOverTls) {
  HttpServer srv({.tls = true});
  srv.route("POST", kPath, [](const HttpRequest&) {
    return HttpResponse::json(200, R"({"ws_url":"wss://pod/ws","token":"tk","session_id":"s1"})");
  });
  // The slash added to the base URL must not reach the wire: the server still sees kPath, without
  // a double slash.
  TicketRequest req{.base_url = srv.base_url_localhost() + "/",
                    .token = "secret-token",
                    .room = "abcd",
                    .role = "listener",
                    .join = true};
  net::HttpOptions opts;
  // The client has to be told of the test CA; TransportFailures asks a TLS server without this and
  // gets a network failure.
  opts.ca_file = TestCa::instance().ca_file().string();
  auto r = request_ticket(req, opts);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->session_id, "s1");
  auto reqs = srv.requests();
  // Ends the test on a mismatch, because reqs[0] is read next. It also pins that one call sends
  // one request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, kPath);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer secret-token");
  // prepare_voice is sent although the request does not set it. The text is compared whole, so the
  // order of the keys counts too.
  EXPECT_EQ(reqs[0].body, R"({"join":true,"prepare_voice":true,"role":"listener","room":"abcd"})");
}

TEST(TicketRequestNet, AnswersOverTheWire) {
  HttpServer srv;
  struct Case {
    int status;
    const char* body;
    SessionError want;
  } cases[] = {
      {503, R"({"error":"starting","eta_s":40,"retry_after_s":7})", StartingError{40, 7}},
      {403, R"({"error":"approval_required"})", ApprovalError{"pending"}},
      {410, R"({"error":"room_ended"})", ServerError{"room_ended", "essa Sala foi encerrada"}},
      {502, "", PlainError{"ingresso de sessão falhou: HTTP 502"}},
  };
  for (const auto& c : cases) {
    // Each round registers the same method and path again, and the newest handler has to be the
    // one that answers.
    srv.route("POST", kPath, [&](const HttpRequest&) { return HttpResponse::json(c.status, c.body); });
    auto r = request_ticket(TicketRequest{.base_url = srv.base_url(), .token = "t"});
    ASSERT_FALSE(r.has_value()) << c.status;
    EXPECT_EQ(r.error(), c.want) << c.status;
  }
}

TEST(TicketRequestNet, TransportFailures) {
  HttpServer srv;
  srv.route("POST", kPath, [](const HttpRequest&) {
    HttpResponse r;
    // The answer is held back, so the 300 ms timeout set below is what ends the call.
    r.stall = true;
    return r;
  });
  net::HttpOptions quick;
  quick.timeout = 300ms;
  auto slow = request_ticket(TicketRequest{.base_url = srv.base_url(), .token = "t"}, quick);
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), SessionError(PlainError{"ingresso de sessão: tempo esgotado"}));

  // An untrusted certificate is a network failure, never a ticket.
  HttpServer tls({.tls = true});
  auto untrusted = request_ticket(TicketRequest{.base_url = tls.base_url(), .token = "t"});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(), SessionError(PlainError{"ingresso de sessão: falha de rede"}));

  // A build without a web address asks nobody and says what it lacks.
  auto nowhere = request_ticket(TicketRequest{.base_url = " ", .token = "t"});
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error(), SessionError(PlainError{"VELMORA_WEB_URL not set"}));
}

// A ticket answer is a few hundred bytes: a far larger one is not read whole,
// and the error says why.
TEST(TicketRequestNet, AnswerPastItsBoundIsRefused) {
  HttpServer srv;
  // Spaces after the object leave the JSON valid, so the size alone, 204800 bytes and more, causes
  // the refusal.
  const std::string padding(200 * 1024, ' ');
  srv.route("POST", kPath, [&](const HttpRequest&) {
    return HttpResponse::json(200, R"({"ws_url":"wss://pod/ws","token":"tk","session_id":"s1"})" + padding);
  });
  auto r = request_ticket(TicketRequest{.base_url = srv.base_url(), .token = "t"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SessionError(PlainError{"ingresso de sessão: resposta grande demais"}));
}
