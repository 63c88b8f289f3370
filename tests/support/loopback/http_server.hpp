#pragma once
// A loopback HTTP/1.1 server for tests of our HTTP clients.
//
// - Listens on 127.0.0.1 with an ephemeral port (never any other address).
// - Answers from a route table: method + path (without query) -> handler. Unrouted
//   requests get the fallback handler (404 with an empty body unless set).
// - Optional TLS with the run-time test CA (support/loopback/test_ca.hpp): clients trust
//   `TestCa::instance().ca_file()`; the certificate names "localhost" and 127.0.0.1.
// - A response can be delayed, or stalled (no answer until the client gives up
//   or the server stops), to test clients' time-outs; its body can be made piece
//   by piece as it is sent, without end if need be, to test clients' size bounds.
// - Every request is recorded for assertions.
//
// Each connection is served on its own thread with blocking I/O; the handlers run
// on those threads, so they must be thread-safe when they share state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::test {

struct HttpRequest {
  std::string method;                          // "GET", "POST", ...
  std::string target;                          // path and query as sent
  std::string path;                            // target without the query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The header's value, empty when absent (name in any letter case).
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool stall = false;                  // never answer (until the server stops)
  // A body made while it is sent: each call gives the next piece and answers
  // whether more follow (an endless body never answers false). Sent chunked,
  // or as it is when `headers` names a Content-Length (which may lie); the
  // connection ends after it, or when the client goes away.
  std::function<bool(std::string& piece)> stream;

  static HttpResponse json(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

struct HttpServerOptions {
  bool tls = false;
};

class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void route(std::string method, std::string path, HttpHandler handler);
  void set_fallback(HttpHandler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string base_url() const;
  // The same with the host name "localhost" (for host-name verification tests).
  std::string base_url_localhost() const;

  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;

  // Ends every connection (stalled ones included) and joins the threads. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test
