// The WebSocket client's waits against loopback peers that misbehave: a name
// lookup that hangs, a server that closes before answering the upgrade, a peer
// that goes silent, and a peer that sends faster than its frames are taken.
#include "base/net/ws_client.hpp"
#include "support/eventually.hpp"
#include "support/translation_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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
    c.read_json();
    c.send_json({{"type", "ready"}});
    c.go_silent();
    c.sleep(60s);
  });
  srv.script_for(1, [](ServerConnection& c) {
    c.read_json();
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
