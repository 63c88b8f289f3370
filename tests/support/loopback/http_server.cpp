/*
 * Answers HTTP/1.1 requests on loopback, with one io thread for accepting and a blocking thread
 * for each connection. An accepted socket goes to serve, which adds TLS if asked and runs
 * serve_stream; that loop reads a request, has dispatch record it and pick a handler, then stalls,
 * delays, streams or writes the answer. One mutex guards what the test's thread, the io thread and
 * the connection threads share.
 */
#include "support/loopback/http_server.hpp"

#include "support/loopback/test_ca.hpp"

#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::string HttpRequest::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

struct HttpServer::Impl {
  HttpServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::ssl::context ssl_ctx{asio::ssl::context::tls_server};
  std::thread io_thread;
  std::uint16_t port = 0;

  // Guards stopping, the routes and fallback, requests, conn_threads and open_fds. options and
  // port are fixed before the threads start, so they are read without it.
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, HttpHandler> routes;  // "METHOD path"
  HttpHandler fallback;
  std::vector<HttpRequest> requests;
  std::vector<std::thread> conn_threads;
  std::set<int> open_fds;

  // Re-arms itself after each socket, which keeps the io_context in work until the acceptor closes
  // or the server stops. The stop check, the fd entry and the new thread share one hold of the
  // mutex: a socket accepted beside stop() is either in open_fds in time to be shut down or not
  // served at all.
  void accept_next() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket sock) {
      if (ec) return;  // acceptor closed
      std::lock_guard lock(mu);
      if (stopping) return;
      open_fds.insert(sock.native_handle());
      conn_threads.emplace_back([this, s = std::move(sock)]() mutable { serve(std::move(s)); });
      accept_next();
    });
  }

  // Waits for the delay, or until the server stops. Returns false when stopping.
  bool wait(std::chrono::milliseconds d, bool forever) {
    std::unique_lock lock(mu);
    if (forever) {
      cv.wait(lock, [&] { return stopping; });
      return false;
    }
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  HttpResponse dispatch(const HttpRequest& req) {
    HttpHandler h;
    {
      // The handler is copied out and called after the lock is released, so a slow one does not
      // hold up other connections, and one may itself call route() or requests().
      std::lock_guard lock(mu);
      requests.push_back(req);
      auto it = routes.find(req.method + " " + req.path);
      if (it != routes.end()) h = it->second;
      else h = fallback;
    }
    if (!h) {
      HttpResponse r;
      r.status = 404;
      r.content_type.clear();
      return r;
    }
    return h(req);
  }

  bool stopping_now() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // Writes the head by hand and the body as r.stream makes it, since the length need not be known.
  // In chunked form the piece "hello" goes out as 5, CRLF, hello, CRLF.
  template <class Stream>
  void send_streamed(Stream& stream, HttpResponse& r) {
    bool chunked = true;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " Answer\r\nServer: velmora-test\r\n";
    if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : r.headers) {
      if (lower(k) == "content-length") chunked = false;
      head += k + ": " + v + "\r\n";
    }
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    beast::error_code ec;
    asio::write(stream, asio::buffer(head), ec);
    bool more = true;
    while (!ec && more && !stopping_now()) {
      std::string piece;
      more = r.stream(piece);
      // A chunk of size zero would mark the end of the body, so an empty piece is skipped.
      if (piece.empty()) continue;
      if (chunked) {
        // Holds the longest size line: 16 hex digits of a 64-bit size, CRLF and the ending zero
        // make 19.
        char size[20];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        piece = size + piece + "\r\n";
      }
      asio::write(stream, asio::buffer(piece), ec);
    }
    if (!ec && chunked) asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")), ec);
  }

  template <class Stream>
  void serve_stream(Stream& stream) {
    // Lives across requests: a read may take in the first bytes of the next one, which the next
    // turn must find here.
    beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> in;
      beast::error_code ec;
      http::request_parser<http::string_body> parser;
      // A larger body makes the read fail, and the connection then ends without an answer or a
      // record.
      parser.body_limit(16 * 1024 * 1024);
      http::read(stream, buf, parser, ec);
      if (ec) return;
      in = parser.release();
      HttpRequest req;
      req.method = std::string(in.method_string());
      req.target = std::string(in.target());
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& f : in) req.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      req.body = in.body();
      HttpResponse r = dispatch(req);
      if (r.stall) {
        wait({}, true);
        return;
      }
      if (r.delay.count() > 0 && !wait(r.delay, false)) return;
      if (r.stream) {
        send_streamed(stream, r);
        return;
      }
      http::response<http::string_body> out{static_cast<http::status>(r.status), in.version()};
      out.set(http::field::server, "velmora-test");
      if (!r.content_type.empty()) out.set(http::field::content_type, r.content_type);
      // set replaces, so a header from the handler wins over the two above; prepare_payload comes
      // later and puts in the real body's length.
      for (const auto& [k, v] : r.headers) out.set(k, v);
      out.body() = r.body;
      out.keep_alive(in.keep_alive());
      out.prepare_payload();
      http::write(stream, out, ec);
      if (ec || !in.keep_alive()) return;
    }
  }

  void serve(tcp::socket sock) {
    int fd = sock.native_handle();
    if (options.tls) {
      asio::ssl::stream<tcp::socket> tls(std::move(sock), ssl_ctx);
      beast::error_code ec;
      tls.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) {
        serve_stream(tls);
        tls.shutdown(ec);
      }
      forget(fd);
      tls.next_layer().close(ec);
    } else {
      serve_stream(sock);
      beast::error_code ec;
      forget(fd);
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    }
  }

  // Must run before the socket is closed: the system may give the freed number to another socket,
  // which stop() would then shut down instead.
  void forget(int fd) {
    std::lock_guard lock(mu);
    open_fds.erase(fd);
  }
};

HttpServer::HttpServer(HttpServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    const auto& ca = TestCa::instance();
    impl_->ssl_ctx.use_certificate_chain(asio::buffer(ca.server_cert_pem()));
    impl_->ssl_ctx.use_private_key(asio::buffer(ca.server_key_pem()), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Started before the thread, as run() returns at once when the io_context has no work.
  impl_->accept_next();
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[method + " " + path] = std::move(handler);
}

void HttpServer::set_fallback(HttpHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::base_url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string HttpServer::base_url_localhost() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://localhost:" + std::to_string(impl_->port);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

// Only when the io thread is gone can conn_threads no longer grow, so the swap after its join
// catches them all. They are joined without the mutex, which each still needs to forget its
// socket. Not to be called from a handler, whose own thread it would join.
void HttpServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Wake blocked reads: the connection threads then see the end of their stream.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->cv.notify_all();
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
  });
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
  {
    std::lock_guard lock(impl_->mu);
    threads.swap(impl_->conn_threads);
  }
  for (auto& t : threads) t.join();
}

}  // namespace velmora::test
