// The WebSocket client's waits against loopback peers that misbehave: a name
// lookup that hangs, a server that closes before answering the upgrade, a peer
// that goes silent, a peer that sends faster than its frames are taken; and
// sends from the run time's worker and from elsewhere.
#include "base/net/ws_client.hpp"
#include "support/eventually.hpp"
#include "support/loopback/translation_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

runtime::awaitable<void> connect_into(std::shared_ptr<std::optional<net::WsConnectResult>> out, std::string url,
                                      net::WsOptions options, std::vector<runtime::FlagPtr> stops) {
  *out = co_await net::ws_connect(url, options, stops);
}

// ws_connect on the run time, to its end.
net::WsConnectResult connect(const std::string& url, net::WsOptions options, std::vector<runtime::FlagPtr> stops = {}) {
  auto out = std::make_shared<std::optional<net::WsConnectResult>>();
  auto task = runtime::spawn([out, url, options, stops] { return connect_into(out, url, options, stops); });
  EXPECT_TRUE(task.wait_until(runtime::Clock::now() + 30s));
  if (!out->has_value()) return std::unexpected(net::WsConnectError{"no result"});
  return std::move(**out);
}

// A name lookup that hangs until released, as one stuck in the system's resolver.
// The attempt stops waiting for it and the lookup goes on by itself on the
// blocking pool, so its state outlives this object.
struct HangingResolver {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int calls = 0;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  std::function<std::expected<std::vector<std::string>, std::string>(const std::string&)> fn() {
    return [s = state](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
      std::unique_lock lock(s->mu);
      ++s->calls;
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->released; });
      return std::vector<std::string>{"127.0.0.1"};
    };
  }
  void release() {
    std::lock_guard lock(state->mu);
    state->released = true;
    state->cv.notify_all();
  }
  ~HangingResolver() { release(); }
};

// The frames that arrive within the wait; waits for the first one.
std::optional<net::WsFrame> next_frame(net::WsConnection& ws, std::chrono::milliseconds limit = 10s) {
  std::optional<net::WsFrame> f;
  eventually(
      [&] {
        return (f = ws.incoming().try_recv()).has_value() || ws.incoming().status() == runtime::RecvStatus::Closed;
      },
      limit);
  return f;
}

runtime::awaitable<void> hello_into(std::shared_ptr<bool> sent, net::WsConnection* ws) {
  auto r = co_await ws->send_text(R"({"type":"hello"})");
  *sent = r.has_value();
}

bool send_hello(net::WsConnection& ws) {
  auto sent = std::make_shared<bool>(false);
  auto* conn = &ws;
  auto t = runtime::spawn([sent, conn] { return hello_into(sent, conn); });
  return t.wait_until(runtime::Clock::now() + 10s) && *sent;
}

// Sends `count` pairs, a text and a 640-byte binary frame each, numbered from
// `first`, one after the other; counts those that went out.
runtime::awaitable<void> send_pairs(std::shared_ptr<std::atomic<int>> ok, net::WsConnection* ws, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    std::string text = std::to_string(i);
    std::vector<std::uint8_t> bytes(640, static_cast<std::uint8_t>(i));
    auto t = co_await ws->send_text(text);
    auto b = co_await ws->send_binary(bytes);
    if (t && b) ++*ok;
  }
}

}  // namespace

TEST(WsConnect, NameLookupIsInsideTheDeadlineAndTheStop) {
  FakeTranslationServer srv;
  std::string url = "ws://name.invalid:" + std::to_string(srv.port()) + "/ws";
  {
    HangingResolver hang;
    net::WsOptions o;
    o.deadline = 300ms;
    o.resolve = hang.fn();
    auto r = connect(url, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().timeout) << r.error().message;
  }
  {
    HangingResolver hang;
    net::WsOptions o;
    o.resolve = hang.fn();
    auto stop = runtime::new_flag();
    std::thread stopper([&] {
      std::unique_lock lock(hang.state->mu);
      hang.state->cv.wait(lock, [&] { return hang.state->calls > 0; });
      stop->set();
    });
    auto r = connect(url, o, {stop});
    stopper.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().stopped) << r.error().message;
  }
  // A lookup that answers goes on to the server.
  net::WsOptions o;
  o.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
    EXPECT_EQ(host, "name.invalid");
    return std::vector<std::string>{"127.0.0.1"};
  };
  EXPECT_TRUE(connect(url, o).has_value());
  o.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::unexpected(std::string("Host not found"));
  };
  auto failed = connect(url, o);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Host not found");
  EXPECT_FALSE(failed.error().timeout);
}

TEST(WsConnect, ServerThatClosesBeforeAnsweringIsNoHttpAnswer) {
  FakeTranslationServer closing({.close_before_upgrade = true});
  auto r = connect(closing.url(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().http_response) << r.error().message << " / " << r.error().detail;
  EXPECT_FALSE(r.error().timeout);

  FakeTranslationServer page({.http_page = true});
  auto p = connect(page.url(), {});
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().http_response);
  EXPECT_NE(p.error().detail.find("HTTP 200"), std::string::npos) << p.error().detail;
}

TEST(WsConnection, SilentPeerIsALostConnectionAndAQuietOneIsKept) {
  FakeTranslationServer srv;
  // Connection 0 goes silent; connection 1 says nothing for longer than the
  // idle limit but answers pings, then speaks.
  srv.script_for(0, [](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    c.go_silent();
    c.sleep(60s);
  });
  srv.script_for(1, [](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    c.sleep(1500ms);
    c.send_json({{"type", "status"}});
    c.sleep(60s);
  });
  net::WsOptions o;
  o.idle = 600ms;

  auto silent = connect(srv.url(), o);
  ASSERT_TRUE(silent.has_value());
  auto& ws = **silent;
  ASSERT_TRUE(send_hello(ws));
  auto ready = next_frame(ws);
  ASSERT_TRUE(ready && ready->kind == net::WsFrame::Kind::Text);
  auto lost = next_frame(ws, 20s);
  ASSERT_TRUE(lost.has_value()) << "the silent peer left the connection open";
  EXPECT_EQ(lost->kind, net::WsFrame::Kind::Error) << lost->data;

  auto quiet = connect(srv.url(), o);
  ASSERT_TRUE(quiet.has_value());
  auto& q = **quiet;
  ASSERT_TRUE(send_hello(q));
  auto r = next_frame(q);
  ASSERT_TRUE(r && r->kind == net::WsFrame::Kind::Text);
  auto spoke = next_frame(q, 20s);
  ASSERT_TRUE(spoke.has_value());
  EXPECT_EQ(spoke->kind, net::WsFrame::Kind::Text) << spoke->data;
  EXPECT_NE(spoke->data.find("status"), std::string::npos)
      << "the frame the quiet peer sent after its pause: " << spoke->data;
}

TEST(WsConnection, FramesNotYetTakenAreBoundedAndNoneIsLost) {
  FakeTranslationServer srv;
  constexpr int kFrames = 8192;
  std::atomic<int> sent{0};
  srv.on_connection([&](ServerConnection& c) {
    std::vector<std::uint8_t> frame(4096, 7);  // 32 MiB in all, more than loopback buffers hold
    for (int i = 0; i < kFrames; ++i) {
      if (!c.send_binary(frame)) break;
      ++sent;
    }
    c.sleep(60s);
  });
  auto conn = connect(srv.url(), {});
  ASSERT_TRUE(conn.has_value());
  auto& in = (*conn)->incoming();
  // Nobody takes frames: the connection holds at most its budget.
  ASSERT_TRUE(eventually([&] { return in.size() >= net::kWsIncomingFrames || sent.load() == kFrames; }, 30s));
  EXPECT_LE(in.size(), net::kWsIncomingFrames);
  EXPECT_LT(sent.load(), kFrames) << "the server could send everything while nothing was taken";
  // Taking them lets the rest come, every one of them.
  int got = 0;
  ASSERT_TRUE(eventually(
      [&] {
        while (auto f = in.try_recv()) {
          if (f->kind == net::WsFrame::Kind::Binary) ++got;
          EXPECT_LE(in.size(), net::kWsIncomingFrames);
        }
        return got == kFrames;
      },
      60s));
  EXPECT_EQ(sent.load(), kFrames);
}

// A send from the run time's worker writes from there; one from anywhere else
// goes through the connection's strand. Either way every frame goes out whole
// and in the order sent.
TEST(WsConnection, SendsFromTheWorkerAndFromElsewhereGoOutInOrder) {
  FakeTranslationServer srv;
  std::mutex mu;
  std::vector<std::string> got;  // "t<n>" for a text, "b<n>" for a binary frame
  srv.on_connection([&](ServerConnection& c) {
    while (auto m = c.read(30s)) {
      if (m->closed()) return;
      std::lock_guard lock(mu);
      if (m->is_text()) got.push_back("t" + m->data);
      else got.push_back(m->data.size() == 640 ? "b" + std::to_string(static_cast<std::uint8_t>(m->data[0])) : "bad");
    }
  });
  auto conn = connect(srv.url(), {});
  ASSERT_TRUE(conn.has_value());
  net::WsConnection* ws = conn->get();

  auto on_worker = std::make_shared<std::atomic<int>>(0);
  auto t = runtime::spawn([on_worker, ws] { return send_pairs(on_worker, ws, 0, 20); });
  ASSERT_TRUE(t.wait_until(runtime::Clock::now() + 10s));
  EXPECT_EQ(on_worker->load(), 20);

  // A coroutine of another io_context, run by this thread.
  boost::asio::io_context other;
  auto guard = boost::asio::make_work_guard(other);
  auto elsewhere = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::atomic<bool>>(false);
  boost::asio::co_spawn(other, send_pairs(elsewhere, ws, 20, 20), [done](std::exception_ptr) { *done = true; });
  const auto until = runtime::Clock::now() + 10s;
  while (!*done && runtime::Clock::now() < until) other.run_for(50ms);
  ASSERT_TRUE(done->load());
  EXPECT_EQ(elsewhere->load(), 20);

  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    want.push_back("t" + std::to_string(i));
    want.push_back("b" + std::to_string(i));
  }
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mu);
        return got.size() >= want.size();
      },
      10s));
  std::lock_guard lock(mu);
  EXPECT_EQ(got, want);
}
