/*
 * Plays a WebSocket translation server whose behaviour on each connection is a script run on a
 * thread of its own. One io thread accepts, upgrades and reads: every message is recorded for the
 * test and then queued in its Conn, where the script takes it with read. Writes go the other way,
 * posted from the script to the io thread, which is the one that touches the stream. Stopping
 * closes the sockets on the io thread, wakes and joins the scripts, and ends the io thread last.
 */
#include "support/loopback/translation_server.hpp"

#include "support/loopback/test_ca.hpp"

#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

// Gives null for a binary or closed message and for text that does not parse, so a caller cannot
// tell these from a literal null.
json WsMsg::json() const {
  if (kind != Kind::Text) return nullptr;
  auto j = nlohmann::json::parse(data, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

// Skips binary frames that come before the first text and has no time limit of its own. Null means
// the connection ended or the text was no JSON.
nlohmann::json ServerConnection::read_hello() {
  for (;;) {
    // The slice only bounds how long a stop of the server goes unseen.
    auto m = read(std::chrono::milliseconds(200));
    if (!m) continue;
    if (m->closed()) return nullptr;
    if (m->is_text()) return m->json();
  }
}

// Sends each sample low byte first, whatever the machine's byte order: -2 becomes 0xFFFE and goes
// out as FE FF. The cast to unsigned comes first so that the shift brings in no sign bits.
bool ServerConnection::send_pcm(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> b(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto v = static_cast<std::uint16_t>(samples[i]);
    b[2 * i] = static_cast<std::uint8_t>(v & 0xff);
    b[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return send_binary(b);
}

// Puts four bytes before the samples: V, T and the track number, low byte first. Track 258 with
// three samples makes 10 bytes that begin V, T, 02, 01.
bool ServerConnection::send_track_pcm(std::uint16_t track, std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> b(4 + samples.size() * 2);
  b[0] = 'V';
  b[1] = 'T';
  b[2] = static_cast<std::uint8_t>(track & 0xff);
  b[3] = static_cast<std::uint8_t>(track >> 8);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto v = static_cast<std::uint16_t>(samples[i]);
    b[4 + 2 * i] = static_cast<std::uint8_t>(v & 0xff);
    b[4 + 2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return send_binary(b);
}

struct FakeTranslationServer::Impl {
  TranslationServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::ssl::context ssl_ctx{asio::ssl::context::tls_server};
  std::thread io_thread;
  std::uint16_t port = 0;

  // Guards the members below except cv. It is not recursive, and Conn::read and Conn::sleep take
  // it through stopping() while they hold their connection's own mutex; code that holds this one
  // must therefore not lock a Conn's.
  mutable std::mutex mu;
  std::condition_variable cv;  // signalled on every recorded change and at stop
  bool stopping = false;
  ConnectionScript default_script = scripts::serve_ready();
  std::map<int, ConnectionScript> scripts_by_index;
  int connections = 0;
  std::vector<json> hellos;
  std::vector<json> texts;
  std::vector<std::string> raw_texts;
  std::vector<std::vector<std::uint8_t>> binaries;
  std::vector<std::chrono::steady_clock::time_point> binary_times;
  std::size_t binary_bytes = 0;
  std::vector<std::thread> script_threads;
  std::vector<std::function<void()>> closers;  // run on the io thread at stop

  ConnectionScript script_for(int idx) {
    std::lock_guard lock(mu);
    auto it = scripts_by_index.find(idx);
    return it != scripts_by_index.end() ? it->second : default_script;
  }

  // A text that does not parse is kept as null, so texts and raw_texts stay in step: the same
  // index is the same message. hellos gets the first text of each connection, whatever it says.
  void record_text(bool first, const std::string& t) {
    std::lock_guard lock(mu);
    auto j = json::parse(t, nullptr, false);
    if (j.is_discarded()) j = nullptr;
    if (first) hellos.push_back(j);
    texts.push_back(j);
    raw_texts.push_back(t);
    cv.notify_all();
  }
  void record_binary(const std::string& b) {
    std::lock_guard lock(mu);
    // Filled together with binaries under one lock, so the time at an index belongs to the frame
    // at that index.
    binary_times.push_back(std::chrono::steady_clock::now());
    binaries.emplace_back(b.begin(), b.end());
    binary_bytes += b.size();
    cv.notify_all();
  }

  // One upgraded connection, shared by the io thread, which runs read_loop and the posted
  // operations, and the script thread, which calls the overrides. Those that wait for a posted
  // operation would block for their full limit if called on the io thread. Shared ownership keeps
  // the stream alive until the read loop, the script and the last posted operation have let go.
  template <class Ws>
  struct Conn : ServerConnection, std::enable_shared_from_this<Conn<Ws>> {
    Impl& srv;
    int idx;
    Ws ws;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<WsMsg> inbox;
    bool ended = false;
    // Touched by read_loop alone, so it needs no lock.
    bool first_text = true;
    std::atomic<bool> silent{false};

    Conn(Impl& s, int i, Ws&& w) : srv(s), idx(i), ws(std::move(w)) {}

    int index() const override { return idx; }

    asio::awaitable<void> read_loop() {
      auto self = this->shared_from_this();
      beast::flat_buffer buf;
      for (;;) {
        beast::error_code ec;
        co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
        // Ends without a closed message in the inbox: a script that went silent sees no end of its
        // connection from the cancelled read.
        if (silent.load()) co_return;  // the read was cancelled to go silent
        WsMsg m;
        if (ec) {
          m.kind = WsMsg::Kind::Closed;
        } else {
          m.kind = ws.got_text() ? WsMsg::Kind::Text : WsMsg::Kind::Binary;
          m.data = beast::buffers_to_string(buf.data());
          buf.consume(buf.size());
          if (m.is_text()) {
            // Recorded before it is queued, so a message the script has read is already in the
            // server's lists.
            srv.record_text(first_text, m.data);
            first_text = false;
          } else {
            srv.record_binary(m.data);
          }
        }
        {
          std::lock_guard lock(mu);
          inbox.push_back(m);
          if (ec) ended = true;
        }
        cv.notify_all();
        if (ec) co_return;
      }
    }

    std::optional<WsMsg> read(std::chrono::milliseconds timeout) override {
      std::unique_lock lock(mu);
      auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        if (!inbox.empty()) {
          WsMsg m = inbox.front();
          // A closed message stays at the front, so every later read reports the end again instead
          // of waiting.
          if (!m.closed()) inbox.pop_front();
          return m;
        }
        if (ended || stopping()) return WsMsg{};
        // The inbox is looked at once more on a time-out, so a message that came just at the
        // deadline is still returned.
        if (cv.wait_until(lock, deadline) == std::cv_status::timeout && inbox.empty()) return std::nullopt;
      }
    }

    // Binary frames are skipped within one deadline: with 1000 ms and a frame after 300, the next
    // read gets about 700. Null stands for a time-out, an end or text that does not parse.
    json read_json(std::chrono::milliseconds timeout) override {
      auto deadline = std::chrono::steady_clock::now() + timeout;
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        auto m = read(left);
        if (!m || m->closed()) return nullptr;
        if (m->is_text()) return m->json();
      }
    }

    // Hands the write to the io thread and waits for its result, so a script's writes normally go
    // out one after another. The promise and the payload are shared with the operation because it
    // may still be running when the five seconds are over and this call has returned false.
    bool run_write(bool text, std::string data) {
      auto p = std::make_shared<std::promise<bool>>();
      auto f = p->get_future();
      auto self = this->shared_from_this();
      auto payload = std::make_shared<std::string>(std::move(data));
      asio::post(srv.ioc, [self, p, payload, text] {
        self->ws.text(text);
        self->ws.async_write(asio::buffer(*payload),
                             [p, payload](beast::error_code ec, std::size_t) { p->set_value(!ec); });
      });
      if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
      return f.get();
    }

    bool send_text(const std::string& text) override { return run_write(true, text); }
    bool send_binary(std::span<const std::uint8_t> bytes) override {
      return run_write(false, std::string(bytes.begin(), bytes.end()));
    }

    void close() override {
      auto p = std::make_shared<std::promise<void>>();
      auto f = p->get_future();
      auto self = this->shared_from_this();
      asio::post(srv.ioc, [self, p] {
        self->ws.async_close(websocket::close_code::normal, [p](beast::error_code) { p->set_value(); });
      });
      f.wait_for(std::chrono::seconds(3));
    }

    // Cuts the TCP connection without a WebSocket close frame and does not wait for it. The
    // pending read then fails, which is how read_loop comes to its end.
    void drop() override {
      auto self = this->shared_from_this();
      asio::post(srv.ioc, [self] {
        beast::error_code ec;
        auto& s = beast::get_lowest_layer(self->ws).socket();
        s.shutdown(tcp::socket::shutdown_both, ec);
        s.close(ec);
      });
    }

    // Ends only the sending side: the client sees the end of the stream while read_loop can still
    // take in what it sends.
    void half_close() override {
      auto self = this->shared_from_this();
      asio::post(srv.ioc, [self] {
        beast::error_code ec;
        beast::get_lowest_layer(self->ws).socket().shutdown(tcp::socket::shutdown_send, ec);
      });
    }

    // The flag must be set before the cancel, or read_loop would take the cancelled read for an
    // end. The socket stays open with nobody reading it, so pings and close frames are left
    // unanswered too.
    void go_silent() override {
      silent = true;
      auto self = this->shared_from_this();
      asio::post(srv.ioc, [self] { beast::get_lowest_layer(self->ws).cancel(); });
    }

    bool sleep(std::chrono::milliseconds d) override {
      std::unique_lock lock(mu);
      auto deadline = std::chrono::steady_clock::now() + d;
      // New messages signal the same cv, so a wake-up before the deadline only leads to another
      // wait, unless the server is stopping.
      while (!stopping()) {
        if (cv.wait_until(lock, deadline) == std::cv_status::timeout) return !stopping();
      }
      return false;
    }

    bool stopping() const override {
      std::lock_guard lock(srv.mu);
      return srv.stopping;
    }

    void wake() {
      std::lock_guard lock(mu);
      cv.notify_all();
    }
  };

  template <class Ws>
  void start_script(std::shared_ptr<Conn<Ws>> c) {
    // Looked up before the lock below, as script_for takes the same mutex.
    ConnectionScript script = script_for(c->idx);
    std::lock_guard lock(mu);
    if (stopping) return;
    // Weak, so that the list of closers does not keep finished connections alive until the server
    // stops.
    std::weak_ptr<Conn<Ws>> weak = c;
    closers.push_back([weak] {
      if (auto c = weak.lock()) {
        beast::error_code ec;
        beast::get_lowest_layer(c->ws).socket().close(ec);
        c->wake();
      }
    });
    script_threads.emplace_back([c, script] {
      // A script that throws ends its own connection and not the test program. However it ends,
      // the drop after it cuts the connection, so a script must wait itself for whatever the
      // client should still receive.
      try {
        if (script) script(*c);
      } catch (...) {}
      c->drop();
    });
  }

  // Reads one HTTP request and then either fails in the way the options ask or upgrades to a
  // WebSocket. Connections that do not get through the upgrade are not counted and use up no
  // script index.
  template <class Stream>
  asio::awaitable<void> serve(Stream stream, beast::flat_buffer buf) {
    beast::error_code ec;
    http::request<http::string_body> req;
    co_await http::async_read(stream, buf, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (options.close_before_upgrade) co_return;  // the socket closes with the stream
    if (options.stall_before_upgrade) {
      // Nothing more comes from a client that waits for its answer: this read
      // ends when it gives up and closes.
      http::request<http::string_body> more;
      co_await http::async_read(stream, buf, more, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    if (options.http_page || !websocket::is_upgrade(req)) {
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "text/html");
      res.body() = "<html><body>proxy</body></html>";
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    websocket::stream<Stream> ws(std::move(stream));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    int idx;
    {
      std::lock_guard lock(mu);
      idx = connections++;
      cv.notify_all();
    }
    auto c = std::make_shared<Conn<websocket::stream<Stream>>>(*this, idx, std::move(ws));
    start_script(c);
    // Stays in this coroutine, so the connection's reads go on beside its script until the stream
    // ends or goes silent.
    co_await c->read_loop();
  }

  asio::awaitable<void> serve_tls(tcp::socket s) {
    beast::ssl_stream<beast::tcp_stream> tls(beast::tcp_stream(std::move(s)), ssl_ctx);
    beast::error_code ec;
    co_await tls.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(std::move(tls), beast::flat_buffer());
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      {
        std::lock_guard lock(mu);
        if (stopping) co_return;
      }
      if (options.tls) {
        // Each connection gets its own coroutine, so one that stalls in a handshake does not hold
        // up the accepting.
        asio::co_spawn(ioc, serve_tls(std::move(sock)), asio::detached);
      } else {
        asio::co_spawn(ioc, serve(beast::tcp_stream(std::move(sock)), beast::flat_buffer()), asio::detached);
      }
    }
  }
};

FakeTranslationServer::FakeTranslationServer(TranslationServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    const auto& ca = TestCa::instance();
    impl_->ssl_ctx.use_certificate_chain(asio::buffer(ca.server_cert_pem()));
    impl_->ssl_ctx.use_private_key(asio::buffer(ca.server_key_pem()), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, as run() would return at once without work. The port has
  // been read back by then, so a requested port of 0 already has its real number.
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
}

FakeTranslationServer::~FakeTranslationServer() { stop(); }

// The scripts are joined while the io thread still runs, because one may be waiting for a posted
// write. Once stopping is set start_script adds no more threads, so the swapped list is complete.
// A second call returns at once.
void FakeTranslationServer::stop() {
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> closers;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    impl_->cv.notify_all();
    closers = impl_->closers;
  }
  auto done = std::make_shared<std::promise<void>>();
  asio::post(impl_->ioc, [this, closers, done] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    // Run here on the io thread and from a copy, without the server's mutex, because wake locks
    // the connection's.
    for (auto& c : closers) c();
    done->set_value();
  });
  done->get_future().wait_for(std::chrono::seconds(5));
  {
    std::lock_guard lock(impl_->mu);
    threads.swap(impl_->script_threads);
  }
  for (auto& t : threads) t.join();
  // Needed because a coroutine may still be waiting, such as a client stalled before its upgrade,
  // and would keep run() from returning.
  impl_->ioc.stop();
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
}

// Takes effect for later upgrades; a running script keeps the copy it started with. An empty
// script drops the connection right away.
void FakeTranslationServer::on_connection(ConnectionScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->default_script = std::move(script);
}

void FakeTranslationServer::script_for(int index, ConnectionScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts_by_index[index] = std::move(script);
}

std::uint16_t FakeTranslationServer::port() const { return impl_->port; }

std::string FakeTranslationServer::url() const {
  if (impl_->options.tls) return "wss://localhost:" + std::to_string(impl_->port) + "/ws";
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/ws";
}

int FakeTranslationServer::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}
std::vector<json> FakeTranslationServer::hellos() const {
  std::lock_guard lock(impl_->mu);
  return impl_->hellos;
}
std::vector<json> FakeTranslationServer::texts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->texts;
}
std::vector<std::string> FakeTranslationServer::raw_texts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->raw_texts;
}
std::size_t FakeTranslationServer::binary_bytes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->binary_bytes;
}
std::vector<std::vector<std::uint8_t>> FakeTranslationServer::binary_frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->binaries;
}

std::vector<std::chrono::steady_clock::time_point> FakeTranslationServer::binary_times() const {
  std::lock_guard lock(impl_->mu);
  return impl_->binary_times;
}

bool FakeTranslationServer::wait_until(const std::function<bool(const FakeTranslationServer&)>& pred,
                                       std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Called without the mutex, since the predicate uses accessors that lock it. A change between
    // this check and the wait would go unnoticed, so the wait lasts 20 ms at most before the next
    // check.
    if (pred(*this)) return true;
    std::unique_lock lock(impl_->mu);
    if (impl_->cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                          std::chrono::milliseconds(20))) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      return pred(*this);
    }
  }
}

namespace scripts {

// Answers stats and bye until the client leaves or the server stops; binary frames and other
// messages are passed over, though already recorded.
void serve_loop(ServerConnection& c) {
  for (;;) {
    auto m = c.read(std::chrono::milliseconds(200));
    if (!m) {
      if (c.stopping()) return;
      continue;
    }
    if (m->closed()) return;
    if (!m->is_text()) continue;
    json j = m->json();
    if (!j.is_object()) continue;
    std::string type = j.value("type", "");
    if (type == "stats") {
      c.send_json({{"type", "stats"}, {"latency_ms", 120}});
    } else if (type == "bye") {
      c.send_json({{"type", "bye"}});
      c.close();
      return;
    }
  }
}

// Keys in ready_extra are laid over the ready message, so a "type" among them replaces "ready". A
// null hello ends the script, and with it the connection.
ConnectionScript serve_ready(json ready_extra) {
  return [ready_extra](ServerConnection& c) {
    json hello = c.read_hello();
    if (hello.is_null()) return;
    json ready = {{"type", "ready"}};
    for (auto it = ready_extra.begin(); it != ready_extra.end(); ++it) ready[it.key()] = it.value();
    if (!c.send_json(ready)) return;
    serve_loop(c);
  };
}

ConnectionScript close_before_ready() {
  return [](ServerConnection& c) {
    c.read_hello();
    c.close();
  };
}

// Keeps reading so that it notices when the client gives up, but sends nothing.
ConnectionScript stall_after_hello() {
  return [](ServerConnection& c) {
    c.read_hello();
    for (;;) {
      auto m = c.read(std::chrono::milliseconds(200));
      if (m && m->closed()) return;
      if (c.stopping()) return;
    }
  };
}

ConnectionScript answer_hello_with(json message) {
  return [message](ServerConnection& c) {
    c.read_hello();
    c.send_json(message);
    // Gives the client time to read the answer before the drop that follows the script's return.
    c.sleep(std::chrono::milliseconds(200));
  };
}

}  // namespace scripts

}  // namespace velmora::test
