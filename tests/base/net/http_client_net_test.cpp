/*
 * Runs net::post_json and net::get against a server on loopback and checks both sides: what the
 * server recorded and what the caller got back. An HTTP answer is a value even when its status is
 * 404. A call that gets no usable answer returns an error whose kind is Transport, Timeout or
 * TooLarge. Each test builds its own server, so routes and recorded requests are not shared
 * between tests.
 */
#include "base/net/http_client.hpp"
#include "support/loopback/http_server.hpp"
#include "support/loopback/test_ca.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

TEST(HttpClient, PostsJsonWithBearerAndReadsAnswer) {
  HttpServer srv;
  srv.route("POST", "/api/x", [](const HttpRequest& r) { return HttpResponse::json(201, R"({"ok":true})"); });
  // The query string goes out with the url but is not part of the recorded path, so the route
  // "/api/x" still matches.
  auto ans = net::post_json(srv.base_url() + "/api/x?q=1", R"({"a":1})", "tok-123");
  ASSERT_TRUE(ans.has_value()) << ans.error().message;
  EXPECT_EQ(ans->status, 201);
  EXPECT_EQ(ans->body, R"({"ok":true})");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/x");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST(HttpClient, NoAuthorizationHeaderWithoutToken) {
  HttpServer srv;
  // No route exists for this path, so the server answers 404, and the client must pass that on as
  // a value.
  auto ans = net::post_json(srv.base_url() + "/nowhere", "{}", "");
  ASSERT_TRUE(ans.has_value());
  EXPECT_EQ(ans->status, 404);
  EXPECT_EQ(srv.requests().at(0).header("authorization"), "");
}

TEST(HttpClient, TlsTrustsOnlyTheGivenCa) {
  HttpServer srv({.tls = true});
  srv.route("POST", "/s", [](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
  net::HttpOptions trusted;
  trusted.ca_file = TestCa::instance().ca_file().string();
  // Both forms of the server's address are tried with the same options, and the handshake has to
  // succeed for each.
  for (const auto& url : {srv.base_url(), srv.base_url_localhost()}) {
    auto ok = net::post_json(url + "/s", "{}", "t", trusted);
    ASSERT_TRUE(ok.has_value()) << url << ": " << ok.error().message;
    EXPECT_EQ(ok->status, 200);
  }
  // The system's roots do not know the test CA.
  auto refused = net::post_json(srv.base_url() + "/s", "{}", "t");
  ASSERT_FALSE(refused.has_value());
  // A certificate that fails the check has the same kind as a closed port, so the kind alone does
  // not tell them apart.
  EXPECT_EQ(refused.error().kind, net::HttpFailure::Kind::Transport);
}

TEST(HttpClient, StalledAnswerTimesOutAndDelayedOneArrives) {
  HttpServer srv;
  srv.route("POST", "/stall", [](const HttpRequest&) {
    HttpResponse r;
    r.stall = true;
    return r;
  });
  srv.route("POST", "/slow", [](const HttpRequest&) {
    auto r = HttpResponse::json(200, "{}");
    r.delay = 100ms;
    return r;
  });
  net::HttpOptions quick;
  quick.timeout = 300ms;
  auto stalled = net::post_json(srv.base_url() + "/stall", "{}", "", quick);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, net::HttpFailure::Kind::Timeout);
  // Default options: their timeout has to leave room for the 100 ms delay of /slow.
  net::HttpOptions patient;
  auto slow = net::post_json(srv.base_url() + "/slow", "{}", "", patient);
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->status, 200);
}

TEST(HttpClient, ClosedPortIsATransportFailure) {
  std::string url;
  {
    // The url is copied out before the server is destroyed at the end of this scope, so it names a
    // port where nothing listens any more.
    HttpServer srv;
    url = srv.base_url() + "/x";
  }
  auto r = net::post_json(url, "{}", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, net::HttpFailure::Kind::Transport);
}

// Every body read from a server has a bound: answers that name none get the
// default one, which no JSON answer of the web application comes near.
TEST(HttpClient, BodiesPastTheBoundAreRefused) {
  HttpServer srv;
  srv.route("GET", "/big",
            [](const HttpRequest&) { return HttpResponse::json(200, std::string(3 << 20, ' ') + "{}"); });
  srv.route("GET", "/small", [](const HttpRequest&) { return HttpResponse::json(200, std::string(1000, ' ') + "{}"); });
  auto big = net::get(srv.base_url() + "/big");
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().kind, net::HttpFailure::Kind::TooLarge);
  // Announced or not, endless included: the transfer stops at the bound.
  srv.route("GET", "/endless", [](const HttpRequest&) {
    HttpResponse r;
    // Returning true each time means the body never ends by itself; the call returns only because
    // the client stops reading.
    r.stream = [](std::string& piece) {
      piece = std::string(64 * 1024, ' ');
      return true;
    };
    return r;
  });
  srv.route("GET", "/announced", [](const HttpRequest&) {
    HttpResponse r;
    // This announces 10 GiB, far past the default bound.
    r.headers.push_back({"Content-Length", "10737418240"});
    r.stream = [](std::string& piece) {
      piece = std::string(64 * 1024, ' ');
      return true;
    };
    return r;
  });
  for (const char* path : {"/endless", "/announced"}) {
    auto r = net::get(srv.base_url() + path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().kind, net::HttpFailure::Kind::TooLarge) << path;
  }
  auto small = net::get(srv.base_url() + "/small");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->body.size(), 1002u);
  net::HttpOptions tight;
  // The 1002 bytes that just passed under the default bound (1000 spaces and "{}") are now over
  // the limit of 500.
  tight.max_body = 500;
  auto refused = net::get(srv.base_url() + "/small", tight);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, net::HttpFailure::Kind::TooLarge);
}
