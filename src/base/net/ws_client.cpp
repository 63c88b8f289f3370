#include "base/net/ws_client.hpp"

#include <utility>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/err.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <variant>

namespace velmora::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::expected<WsUrl, std::string> parse_ws_url(const std::string& url) {
  WsUrl out;
  std::string rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else if (url.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(6);
  } else {
    return std::unexpected(std::string("URL sem ws:// ou wss://"));
  }
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  std::string target = slash == std::string::npos ? std::string("/") : rest.substr(slash);
  if (auto hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  if (target.empty() || target[0] != '/') target.insert(target.begin(), '/');
  out.target = target;
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::unexpected(std::string("endereço IPv6 inválido"));
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') out.port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) out.port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::unexpected(std::string("URL sem servidor"));
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  return out;
}

bool ws_url_keeps_secrets(const std::string& url) {
  auto u = parse_ws_url(url);
  if (!u) return false;
  if (u->tls) return true;
  std::string host = u->host;
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "::1") return true;
  boost::system::error_code ec;
  auto v4 = asio::ip::make_address_v4(host, ec);
  return !ec && v4.is_loopback();
}

namespace {

std::string ssl_detail(const boost::system::error_code& ec) {
  std::string d;
  if (ec.category() == asio::error::get_ssl_category()) {
    char buf[256];
    ERR_error_string_n(static_cast<unsigned long>(ec.value()), buf, sizeof buf);
    d = buf;
  }
  return d;
}

// Frames received and not yet taken by the connection's owner (guarded by the
// signal's mutex; the signal moves each time a frame is given back).
struct Budget {
  runtime::Signal sig;
  std::size_t bytes = 0;
  std::size_t frames = 0;
};

// Counts the frame against the budget until its last copy goes.
void charge(const std::shared_ptr<Budget>& budget, WsFrame& f) {
  const std::size_t n = f.data.size();
  {
    std::lock_guard lock(budget->sig.mutex());
    budget->bytes += n;
    budget->frames += 1;
  }
  f.charge = std::shared_ptr<void>(nullptr, [budget, n](void*) {
    std::unique_lock lock(budget->sig.mutex());
    budget->bytes -= n;
    budget->frames -= 1;
    budget->sig.notify_locked(lock);
  });
}

template <class Ws>
class Conn final : public WsConnection, public std::enable_shared_from_this<Conn<Ws>> {
 public:
  Conn(Strand strand, std::unique_ptr<Ws> ws, std::shared_ptr<asio::ssl::context> ctx, std::chrono::milliseconds idle)
      : strand_(std::move(strand)),
        ctx_(std::move(ctx)),
        ws_(std::move(ws)),
        budget_(std::make_shared<Budget>()),
        idle_(idle),
        idle_timer_(strand_) {
    auto [tx, rx] = runtime::unbounded_channel<WsFrame>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  ~Conn() override {
    // The stream goes before the run time's io_context ever does; make sure no
    // operation still refers to it by closing the socket first.
    beast::error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
  }

  void start_reading() {
    last_heard_ = std::chrono::steady_clock::now();
    // Any frame the peer sends, pongs included, shows it is still there.
    ws_->control_callback(
        [this](websocket::frame_type, beast::string_view) { last_heard_ = std::chrono::steady_clock::now(); });
    asio::co_spawn(strand_, read_loop_op(this->shared_from_this()), asio::detached);
    if (idle_.count() > 0) asio::co_spawn(strand_, idle_watch_op(this->shared_from_this()), asio::detached);
  }

  runtime::Receiver<WsFrame>& incoming() override { return rx_; }

  // The operations run on the connection's strand as coroutines of their own
  // (free of lambda captures, which g++ 12 mishandles in coroutines). A send
  // from the run time's worker, where the sessions run, writes from there: the
  // worker is the only thread that runs the strand, so nothing else touches the
  // stream meanwhile, and the hop onto the strand and back (a coroutine spawned
  // for every chunk sent, two trips through the worker's queue) is saved.
  runtime::awaitable<std::expected<void, std::string>> send_text(std::string text) override {
    if (runtime::on_worker()) co_return co_await write_here(*this, text.data(), text.size(), true);
    co_return co_await asio::co_spawn(strand_, write_op(this->shared_from_this(), std::move(text)),
                                      asio::use_awaitable);
  }

  runtime::awaitable<std::expected<void, std::string>> send_binary(std::span<const std::uint8_t> bytes) override {
    if (runtime::on_worker()) co_return co_await write_here(*this, bytes.data(), bytes.size(), false);
    co_return co_await asio::co_spawn(strand_, write_bytes_op(this->shared_from_this(), bytes.data(), bytes.size()),
                                      asio::use_awaitable);
  }

  runtime::awaitable<void> close() override {
    co_await asio::co_spawn(strand_, close_op(this->shared_from_this()), asio::use_awaitable);
  }

  void drop() override {
    auto self = this->shared_from_this();
    asio::dispatch(strand_, [self] {
      beast::error_code ec;
      beast::get_lowest_layer(*self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(*self->ws_).socket().close(ec);
    });
  }

 private:
  static asio::awaitable<std::expected<void, std::string>> write_op(std::shared_ptr<Conn> self, std::string text) {
    beast::error_code ec;
    self->ws_->text(true);
    co_await self->ws_->async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  static asio::awaitable<std::expected<void, std::string>> write_bytes_op(std::shared_ptr<Conn> self,
                                                                          const std::uint8_t* data, std::size_t n) {
    beast::error_code ec;
    self->ws_->binary(true);
    co_await self->ws_->async_write(asio::buffer(data, n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  // A send on the worker itself. The caller keeps the bytes and the
  // connection alive while it awaits (arguments by reference: g++ 12).
  static asio::awaitable<std::expected<void, std::string>> write_here(Conn& self, const void* data, std::size_t n,
                                                                      bool text) {
    beast::error_code ec;
    self.ws_->text(text);
    co_await self.ws_->async_write(asio::buffer(data, n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  static asio::awaitable<void> close_op(std::shared_ptr<Conn> self) {
    beast::error_code ec;
    beast::get_lowest_layer(*self->ws_).expires_after(std::chrono::seconds(2));
    if (self->ws_->is_open())
      co_await self->ws_->async_close(websocket::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    beast::get_lowest_layer(*self->ws_).socket().close(ec);
  }

  static asio::awaitable<void> read_loop_op(std::shared_ptr<Conn> self) {
    co_await self->read_loop();
    // The watch ends with the reading (the read loop may be off the strand here).
    co_await asio::post(self->strand_, asio::use_awaitable);
    self->reading_ended_ = true;
    self->idle_timer_.cancel();
  }

  // The idle limit, with one timer for the connection's life: after half the
  // limit without a frame from the peer it is pinged, after the whole limit
  // without one the connection is lost. (The stream's own idle timeout re-arms
  // a timer on every read: a timer operation and a cancelled completion per
  // frame received.)
  static asio::awaitable<void> idle_watch_op(std::shared_ptr<Conn> self) {
    const auto half = std::chrono::duration_cast<std::chrono::steady_clock::duration>(self->idle_) / 2;
    auto heard = self->last_heard_;
    auto deadline = heard + half;
    bool pinged = false;
    for (;;) {
      // The reading may have ended while a ping was on its way.
      if (self->reading_ended_) co_return;
      self->idle_timer_.expires_at(deadline);
      beast::error_code ec;
      co_await self->idle_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (self->reading_ended_) co_return;
      if (self->last_heard_ != heard) {
        heard = self->last_heard_;
        deadline = heard + half;
        pinged = false;
        continue;
      }
      if (ec) continue;
      if (!pinged) {
        pinged = true;
        deadline = std::chrono::steady_clock::now() + half;
        co_await self->ws_->async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      self->timed_out_ = true;
      beast::get_lowest_layer(*self->ws_).socket().close(ec);
      co_return;
    }
  }

  bool budget_full() {
    std::lock_guard lock(budget_->sig.mutex());
    return budget_->bytes >= kWsIncomingBytes || budget_->frames >= kWsIncomingFrames;
  }

  // Ready when the owner has room for another frame (its going is polled).
  runtime::WaitPoint room_point() {
    auto* b = budget_.get();
    return {&b->sig, [b] { return b->bytes < kWsIncomingBytes && b->frames < kWsIncomingFrames; }};
  }

  asio::awaitable<void> read_loop() {
    beast::flat_buffer buf;
    for (;;) {
      if (budget_full()) {
        // No further read until the owner takes frames (or goes).
        auto arms = runtime::arms(room_point());
        while (co_await runtime::race(arms, runtime::Clock::now() + std::chrono::milliseconds(250)) < 0) {
          if (tx_.is_closed()) co_return;
        }
        if (tx_.is_closed()) co_return;
        // Back on the strand before touching the stream.
        co_await asio::post(strand_, asio::use_awaitable);
      }
      beast::error_code ec;
      co_await ws_->async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        WsFrame f;
        if (ec == websocket::error::closed) {
          f.kind = WsFrame::Kind::Closed;
          f.close_frame = true;
        } else if (ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
                   ec == asio::ssl::error::stream_truncated) {
          f.kind = WsFrame::Kind::Closed;
        } else {
          f.kind = WsFrame::Kind::Error;
          f.data = timed_out_ ? beast::error_code(beast::error::timeout).message() : ec.message();
        }
        tx_.send(std::move(f));
        tx_.reset();
        co_return;
      }
      last_heard_ = std::chrono::steady_clock::now();
      WsFrame f;
      f.kind = ws_->got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
      f.data = beast::buffers_to_string(buf.data());
      buf.consume(buf.size());
      charge(budget_, f);
      if (!tx_.send(std::move(f))) co_return;  // nobody listens any more
    }
  }

  Strand strand_;
  std::shared_ptr<asio::ssl::context> ctx_;  // outlives the stream that uses it
  std::unique_ptr<Ws> ws_;
  std::shared_ptr<Budget> budget_;
  runtime::Sender<WsFrame> tx_;
  runtime::Receiver<WsFrame> rx_;
  // On the strand: when the peer was last heard, and the idle watch.
  std::chrono::milliseconds idle_;
  asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point last_heard_;
  bool reading_ended_ = false;
  bool timed_out_ = false;
};

// Keeps a connection alive while its read loop runs; the owner sees the interface.
template <class Ws>
class Handle final : public WsConnection {
 public:
  explicit Handle(std::shared_ptr<Conn<Ws>> c) : c_(std::move(c)) {}
  ~Handle() override {
    if (c_) c_->drop();
  }
  runtime::Receiver<WsFrame>& incoming() override { return c_->incoming(); }
  runtime::awaitable<std::expected<void, std::string>> send_text(std::string t) override {
    return c_->send_text(std::move(t));
  }
  runtime::awaitable<std::expected<void, std::string>> send_binary(std::span<const std::uint8_t> b) override {
    return c_->send_binary(b);
  }
  runtime::awaitable<void> close() override { return c_->close(); }
  void drop() override { c_->drop(); }

 private:
  std::shared_ptr<Conn<Ws>> c_;
};

void configure(auto& ws) {
  // No header of our own on the upgrade request.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  // The idle limit is the connection's own watch (Conn::idle_watch_op): a peer
  // that goes silent (no data, no pong) is a lost connection after it, not a
  // lane that looks ready for as long as TCP lasts.
  ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  ws.read_message_max(kWsMessageMax);
}

WsConnectError error_of(const boost::system::error_code& ec,
                        const beast::http::response<beast::http::string_body>* res) {
  WsConnectError e;
  e.message = ec.message();
  e.detail = ssl_detail(ec);
  // Only a response that was read counts as the server's answer: a connection
  // closed before any answer leaves the response at its default status, which
  // says nothing about the server.
  if (ec == websocket::condition::handshake_failed) {
    e.http_response = true;
    if (res && res->result_int() != 0)
      e.detail += (e.detail.empty() ? "" : " ") + std::string("HTTP ") + std::to_string(res->result_int());
  }
  return e;
}

struct Shared {
  std::atomic<bool> timed_out{false};
  std::atomic<bool> stopped{false};
};

// Built outside the coroutine (g++ 12 and aggregates of literals in coroutines).
WsConnectError lookup_error(std::string message) {
  WsConnectError e;
  e.message = std::move(message);
  return e;
}
std::expected<std::vector<std::string>, std::string> lookup_failed() {
  return std::unexpected(std::string("resolução de nome falhou"));
}

// The system's resolver (getaddrinfo), as blocking work.
std::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host) {
  asio::io_context ctx;
  tcp::resolver resolver(ctx);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, "0", ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.endpoint().address().to_string());
  return out;
}

// Ends every pending connection step by closing the socket when the deadline
// passes or a stop flag turns true; returns at once when the steps are done.
asio::awaitable<void> watch(runtime::FlagPtr done, std::vector<runtime::FlagPtr> stops, std::shared_ptr<Shared> shared,
                            runtime::Clock::time_point deadline, tcp::socket* sock) {
  std::vector<runtime::WaitPoint> arms{done->wait_point()};
  for (const auto& f : stops)
    if (f) arms.push_back(f->wait_point());
  int i = co_await runtime::race(arms, deadline);
  if (i == 0) co_return;
  if (i < 0) shared->timed_out = true;
  else shared->stopped = true;
  // Back on the strand before touching the socket.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (done->is_set()) co_return;
  boost::system::error_code ec;
  sock->close(ec);
}

asio::awaitable<WsConnectResult> do_connect(Strand strand, WsUrl u, WsOptions options,
                                            std::vector<runtime::FlagPtr> stops) {
  auto done = runtime::new_flag();
  auto shared = std::make_shared<Shared>();
  auto deadline = runtime::Clock::now() + options.deadline;

  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> tls;
  std::shared_ptr<asio::ssl::context> ctx;
  if (u.tls) {
    ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    boost::system::error_code ec;
    if (options.ca_file.empty()) ctx->set_default_verify_paths(ec);
    else ctx->load_verify_file(options.ca_file, ec);
    ctx->set_verify_mode(asio::ssl::verify_peer);
    tls = std::make_unique<TlsWs>(strand, *ctx);
  } else {
    plain = std::make_unique<PlainWs>(strand);
  }
  tcp::socket& sock = u.tls ? beast::get_lowest_layer(*tls).socket() : beast::get_lowest_layer(*plain).socket();

  // The watcher ends every pending step by closing the socket when the deadline
  // passes or the engine stops.
  asio::co_spawn(strand, watch(done, stops, shared, deadline, &sock), asio::detached);

  auto fail = [&](const boost::system::error_code& ec,
                  const beast::http::response<beast::http::string_body>* res = nullptr) -> WsConnectResult {
    done->set();
    if (shared->stopped) return std::unexpected(WsConnectError{"parado", "", false, false, true});
    if (shared->timed_out) return std::unexpected(WsConnectError{"tempo esgotado", "", false, true});
    return std::unexpected(error_of(ec, res));
  };

  boost::system::error_code ec;
  // Name resolution blocks inside the system's resolver, which nothing can
  // interrupt: it runs on the blocking pool and the attempt stops waiting for it
  // at the deadline or a stop (the lookup then ends by itself).
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string&)> resolve = options.resolve;
  if (!resolve) resolve = system_resolve;
  auto lookup = runtime::spawn_blocking([resolve, host = u.host] { return resolve(host); });
  {
    std::vector<runtime::WaitPoint> arms{lookup.wait_point()};
    for (const auto& f : stops)
      if (f) arms.push_back(f->wait_point());
    int i = co_await runtime::race(arms, deadline);
    co_await asio::post(strand, asio::use_awaitable);
    if (i != 0) {
      if (i < 0) shared->timed_out = true;
      else shared->stopped = true;
      co_return fail(asio::error::operation_aborted);
    }
  }
  auto looked_up = lookup.try_recv();
  std::expected<std::vector<std::string>, std::string> addresses = lookup_failed();
  if (looked_up && *looked_up) addresses = std::move(**looked_up);
  if (!addresses) {
    done->set();
    co_return std::unexpected(lookup_error(addresses.error()));
  }
  std::vector<tcp::endpoint> endpoints;
  unsigned long port_number = std::strtoul(u.port.c_str(), nullptr, 10);
  for (const auto& a : *addresses) {
    boost::system::error_code aec;
    auto ip = asio::ip::make_address(a, aec);
    if (!aec && port_number <= 65535) endpoints.emplace_back(ip, static_cast<unsigned short>(port_number));
  }
  if (endpoints.empty()) {
    done->set();
    co_return std::unexpected(lookup_error("resolução de nome sem endereço"));
  }
  if (shared->stopped || shared->timed_out) co_return fail(asio::error::operation_aborted);
  co_await asio::async_connect(sock, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(ec);

  std::string host_header = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  host_header += ":" + u.port;
  beast::http::response<beast::http::string_body> res;
  if (u.tls) {
    auto& ssl = tls->next_layer();
    if (!SSL_set_tlsext_host_name(ssl.native_handle(), u.host.c_str())) {
      co_return fail(boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    }
    ssl.set_verify_callback(asio::ssl::host_name_verification(u.host));
    co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec);
    configure(*tls);
    co_await tls->async_handshake(res, host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec, &res);
  } else {
    configure(*plain);
    co_await plain->async_handshake(res, host_header, u.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec, &res);
  }
  done->set();
  if (shared->stopped) co_return fail(asio::error::operation_aborted);

  if (u.tls) {
    auto c = std::make_shared<Conn<TlsWs>>(strand, std::move(tls), std::move(ctx), options.idle);
    c->start_reading();
    co_return std::unique_ptr<WsConnection>(new Handle<TlsWs>(std::move(c)));
  }
  auto c = std::make_shared<Conn<PlainWs>>(strand, std::move(plain), nullptr, options.idle);
  c->start_reading();
  co_return std::unique_ptr<WsConnection>(new Handle<PlainWs>(std::move(c)));
}

}  // namespace

runtime::awaitable<WsConnectResult> ws_connect(std::string url, WsOptions options,
                                               std::vector<runtime::FlagPtr> stops) {
  auto u = parse_ws_url(url);
  if (!u) co_return std::unexpected(WsConnectError{u.error(), "", false, false});
  Strand strand = asio::make_strand(runtime::executor());
  co_return co_await asio::co_spawn(strand, do_connect(strand, std::move(*u), std::move(options), std::move(stops)),
                                    asio::use_awaitable);
}

}  // namespace velmora::net
