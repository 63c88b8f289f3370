/*
 * Runs the session client against servers inside the test process and checks both what the server
 * received and what the lane reported. The SessionConnect tests mostly make single handshakes,
 * while the SessionTask tests spawn a whole lane with its reconnect loop. A test scripts the
 * server by connection number, prepares the lane before spawning it, waits for an event or a
 * server-side count, then sets the stop flag and waits for the task. Reconnect delays pass on the
 * fake clock, so they cost no real time; network timeouts and the limits on waiting are real.
 */
#include "session_harness.hpp"
#include "support/loopback/http_server.hpp"
#include "support/loopback/test_ca.hpp"
#include "support/loopback/translation_server.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using State = audio::SessionStatus::State;
using nlohmann::json;

namespace {

// The outcome goes into a shared slot that the caller reads after the task ends. The languages and
// flags are taken by value so that they live in the coroutine's frame across the suspension, but
// the lane is a reference and must outlive the task.
runtime::awaitable<void> connect_into(std::shared_ptr<std::optional<session::ConnectOutcome>> out,
                                      session::LaneConfig& lane, std::optional<std::string> hears,
                                      std::optional<std::string> speaks, std::vector<runtime::FlagPtr> stops) {
  *out = co_await session::connect_session(hears, speaks, lane, stops);
}

// Runs connect_session to its end on the run time.
session::ConnectOutcome connect_once(session::LaneConfig& lane, std::vector<runtime::FlagPtr> stops = {}) {
  // The task holds this slot too, so it stays valid for whichever side finishes last.
  auto out = std::make_shared<std::optional<session::ConnectOutcome>>();
  // Without flags of its own, the caller gets the lane's stop flag, so setting that one ends the
  // attempt.
  if (stops.empty()) stops.push_back(lane.stop);
  auto task =
      runtime::spawn([&lane, out, stops] { return connect_into(out, lane, std::nullopt, std::nullopt, stops); });
  EXPECT_TRUE(task.wait_until(runtime::Clock::now() + 30s));
  return std::move(**out);
}

// The port was bound a moment ago and is free again on return, so connecting to it is refused at
// once instead of running into a timeout.
std::string closed_port_url() {
  FakeTranslationServer s;
  return s.url();  // nothing listens there once s is gone
}

// Unwraps two variants: the outcome must hold a SessionError, and that must hold an E. A mismatch
// is recorded as a test failure and a default E is returned, so the caller's own checks still run
// without reading through a null pointer.
template <class E>
E error_of(const session::ConnectOutcome& o) {
  auto* e = std::get_if<session::SessionError>(&o);
  EXPECT_NE(e, nullptr);
  if (!e) return E{};
  auto* v = std::get_if<E>(e);
  EXPECT_NE(v, nullptr) << "another failure shape: " << e->index();
  return v ? *v : E{};
}

}  // namespace

TEST(SessionConnect, HelloCarriesLanguagesAndReadyIsReturned) {
  FakeTranslationServer srv;
  LaneHarness h(srv.url());
  // Both languages are passed as overrides below, but this hello has only "hears", which shows
  // that an override replaces a key and does not create one.
  h.lane->hello = {{"type", "hello"}, {"hears", "en"}, {"token", "t"}};  // no "speaks"
  auto stops = std::vector<runtime::FlagPtr>{h.lane->stop};
  auto out = std::make_shared<std::optional<session::ConnectOutcome>>();
  auto task = runtime::spawn([&] { return connect_into(out, *h.lane, std::string("de"), std::string("fr"), stops); });
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  ASSERT_TRUE(std::holds_alternative<session::Connected>(**out));
  EXPECT_EQ(std::get<session::Connected>(**out).ready["type"], "ready");
  ASSERT_EQ(srv.hellos().size(), 1u);
  // hears replaced, speaks not added where the hello had none; keys in byte order.
  EXPECT_EQ(srv.raw_texts().at(0), R"({"hears":"de","token":"t","type":"hello"})");
}

TEST(SessionConnect, FailuresBeforeReady) {
  // A row with status_detail expects one Error status besides the returned error; the others
  // expect no status at all. What separates the two error messages is "seq": without it the
  // refusal is a ServerError with its code trimmed, and with it only the message is kept, in a
  // PlainError.
  struct Case {
    const char* name;
    test::ConnectionScript script;
    session::SessionError want;
    std::optional<std::string> status_detail;
  } cases[] = {
      {"close before ready", scripts::close_before_ready(), ticket::PlainError{"servidor fechou antes do ready"}, {}},
      {"fatal error",
       scripts::answer_hello_with({{"type", "error"}, {"code", " room_full "}, {"message", "cheia"}}),
       ticket::ServerError{"room_full", "cheia"},
       {}},
      {"error of one sentence",
       scripts::answer_hello_with({{"type", "error"}, {"code", "room_full"}, {"message", "cheia"}, {"seq", 3}}),
       ticket::PlainError{"servidor recusou: cheia"}, "cheia"},
      {"not json",
       [](ServerConnection& c) {
         c.read_hello();
         c.send_text("hello?");
         // Holding the connection open makes sure the failure comes from the text and not from a
         // close.
         c.sleep(300ms);
       },
       ticket::PlainError{"servidor recusou: resposta inesperada"}, "resposta inesperada"},
  };
  for (auto& c : cases) {
    FakeTranslationServer srv;
    srv.on_connection(c.script);
    LaneHarness h(srv.url());
    auto out = connect_once(*h.lane);
    auto* e = std::get_if<session::SessionError>(&out);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(*e, c.want) << c.name;
    auto st = h.statuses();
    if (c.status_detail) {
      ASSERT_EQ(st.size(), 1u) << c.name;
      EXPECT_EQ(st[0].state, State::Error);
      EXPECT_EQ(st[0].detail, *c.status_detail);
    } else {
      EXPECT_TRUE(st.empty()) << c.name;
    }
  }
}

TEST(SessionConnect, BinaryBeforeReadyIsIgnoredAndSilenceTimesOut) {
  FakeTranslationServer srv;
  // Scripts are chosen by connection number: the first connect_once below gets this one, the
  // second gets the stalling script.
  srv.script_for(0, [](ServerConnection& c) {
    c.read_hello();
    std::int16_t s[4] = {1, 2, 3, 4};
    c.send_pcm(s);
    c.send_json({{"type", "ready"}});
    scripts::serve_loop(c);
  });
  srv.script_for(1, scripts::stall_after_hello());
  LaneHarness h(srv.url());
  EXPECT_TRUE(std::holds_alternative<session::Connected>(connect_once(*h.lane)));
  // Shortened only now, so the first connection ran with the usual limit and the silent one fails
  // after 300 ms.
  h.lane->timing.ready = 300ms;
  EXPECT_EQ(error_of<ticket::PlainError>(connect_once(*h.lane)).message, "servidor não respondeu ao hello");
}

TEST(SessionConnect, NetworkFailureKinds) {
  // With nothing listening the kind is "other", and the server is named by its host alone, without
  // the port.
  LaneHarness refused(closed_port_url());
  auto r = error_of<ticket::NetworkError>(connect_once(*refused.lane));
  EXPECT_EQ(r.kind, "other");
  EXPECT_EQ(r.server, "127.0.0.1");
  EXPECT_TRUE(r.message.starts_with("conexão falhou: ")) << r.message;

  // An ordinary web page in answer to the upgrade has a kind of its own, "html".
  FakeTranslationServer page({.http_page = true});
  LaneHarness html(page.url());
  EXPECT_EQ(error_of<ticket::NetworkError>(connect_once(*html.lane)).kind, "html");

  // A server that closes before it answers the upgrade sent no page: that is a
  // closed connection, not a network blocking the server.
  FakeTranslationServer closing({.close_before_upgrade = true});
  LaneHarness closed(closing.url());
  auto c = error_of<ticket::NetworkError>(connect_once(*closed.lane));
  EXPECT_EQ(c.kind, "other") << c.message;

  // One TLS server serves both halves: without the test CA its certificate is rejected with kind
  // "tls", and with the CA file set on the lane the same address connects.
  FakeTranslationServer tls({.tls = true});
  LaneHarness untrusted(tls.url());
  auto t = error_of<ticket::NetworkError>(connect_once(*untrusted.lane));
  EXPECT_EQ(t.kind, "tls") << t.message;
  EXPECT_EQ(t.server, "localhost");

  LaneHarness trusted(tls.url());
  trusted.lane->tls_ca_file = TestCa::instance().ca_file().string();
  EXPECT_TRUE(std::holds_alternative<session::Connected>(connect_once(*trusted.lane)));
}

TEST(SessionConnect, StopWhileWaitingForReady) {
  FakeTranslationServer srv;
  srv.on_connection(scripts::stall_after_hello());
  LaneHarness h(srv.url());
  // Waiting for the recorded hello puts the stop inside the wait for ready, not before the
  // connection exists. The thread uses srv and h by reference, so it is joined before they go
  // away.
  std::thread stopper([&] {
    srv.wait_until([](const FakeTranslationServer& s) { return s.hellos().size() == 1; });
    h.lane->stop->set();
  });
  auto out = connect_once(*h.lane);
  stopper.join();
  EXPECT_TRUE(std::holds_alternative<session::Stopped>(out));
  // A stop is not a failure, so no status is reported for it.
  EXPECT_TRUE(h.statuses().empty());
}

TEST(SessionTask, StreamsBothWaysAndEndsWithByeOnStop) {
  FakeTranslationServer srv;
  std::atomic<bool> sent_audio{false};
  srv.on_connection([&](ServerConnection& c) {
    c.read_hello();
    // The ready carries speaks, dst, voice and server but no engines; the Ready status checked
    // below must show the first four and leave engines null.
    c.send_json({{"type", "ready"}, {"speaks", "pt"}, {"dst", "en"}, {"voice", "v1"}, {"server", {{"id", 7}}}});
    std::vector<std::int16_t> pcm(320, 1000);
    c.send_json({{"type", "audio_start"}, {"seq", 1}});
    c.send_pcm(pcm);
    c.send_json({{"type", "audio_end"}, {"seq", 1}});
    sent_audio = true;
    scripts::serve_loop(c);
  });
  LaneHarness h(srv.url());
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(eventually([&] { return h.has_state(State::Ready); }));
  // Sent only once the lane is ready. Chunk i is filled with i + 1, so the third frame starts with
  // 3.
  for (int i = 0; i < 5; ++i) h.send_chunk(static_cast<std::int16_t>(i + 1));
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.binary_frames().size() == 5; }));
  // Frames are counted in bytes: 320 samples of 2 bytes make 640. The low byte of a sample comes
  // first, so byte 0 of the third frame is 3.
  for (const auto& f : srv.binary_frames()) EXPECT_EQ(f.size(), 640u);
  EXPECT_EQ(srv.binary_frames()[2][0], 3);
  // One sentence of 320 samples was sent, and its start and end markers add nothing to the queue.
  ASSERT_TRUE(eventually([&] { return audio::queued_samples(*h.lane->player) == 320; }));
  // The first stats request goes out at once.
  EXPECT_TRUE(srv.wait_until([](const FakeTranslationServer& s) {
    for (const auto& t : s.raw_texts())
      if (t == R"({"type":"stats"})") return true;
    return false;
  }));

  h.lane->stop->set();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  auto texts = srv.raw_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"type":"bye","timeout_s":10})"), texts.end());
  auto st = h.statuses();
  // Only the first two statuses and the last are pinned, so others may come between Ready and
  // Closed.
  ASSERT_GE(st.size(), 3u);
  EXPECT_EQ(st[0].state, State::Connecting);
  EXPECT_EQ(st[0].detail, srv.url());
  EXPECT_EQ(st[1].state, State::Ready);
  EXPECT_EQ(st[1].src, "pt");
  EXPECT_EQ(st[1].dst, "en");
  EXPECT_EQ(st[1].voice, "v1");
  EXPECT_EQ(st[1].server, json({{"id", 7}}));
  EXPECT_TRUE(st[1].engines.is_null());
  EXPECT_EQ(st.back().state, State::Closed);
  EXPECT_EQ(srv.connections(), 1);
  // Every server message reached the event pump, the server's bye included.
  auto evs = h.server_events();
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs.back()["type"], "bye");
}

// The ready status names the session's languages: the server's when its ready
// has them, else the ones the hello asked for (a bare ready left the views'
// log with "conectado →").
TEST(SessionTask, ReadyStatusNamesTheSessionsLanguages) {
  struct Case {
    const char* what;
    json hello;
    json ready_extra;
    const char* hears;  // the lane's override, "" for none
    const char* src;
    const char* dst;
  };
  // The two hello shapes name the languages differently: src and dst for one-to-one, speaks and
  // hears for a room. In the status speaks becomes src and hears becomes dst.
  const json one_to_one = {{"type", "hello"}, {"mode", "out"}, {"src", "pt"}, {"dst", "en"}};
  const json room = {{"type", "hello"}, {"speaks", "de"}, {"hears", "fr"}};
  const Case cases[] = {
      {"bare ready, one-to-one hello", one_to_one, json::object(), "", "pt", "en"},
      {"bare ready, room hello", room, json::object(), "", "de", "fr"},
      {"bare ready, hears changed for the attempt", room, json::object(), "ja", "de", "ja"},
      {"the server's own languages", one_to_one, {{"src", "es"}, {"dst", "it"}}, "", "es", "it"},
      {"the server's speaks and hears", one_to_one, {{"speaks", "ko"}, {"hears", "tr"}}, "", "ko", "tr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTranslationServer srv;
    srv.on_connection(scripts::serve_ready(c.ready_extra));
    LaneHarness h(srv.url());
    h.lane->hello = c.hello;
    // An empty override leaves the lane without a shared text. With "ja" the attempt asks for "ja"
    // in place of the hello's "fr", and the status must follow the attempt.
    if (*c.hears) h.lane->hears = std::make_shared<session::SharedText>(c.hears);
    auto task = session::spawn_session(h.lane);
    ASSERT_TRUE(eventually([&] { return h.has_state(State::Ready); }));
    for (const auto& st : h.statuses())
      if (st.state == State::Ready) {
        EXPECT_EQ(st.src, c.src);
        EXPECT_EQ(st.dst, c.dst);
      }
    // The server and harness belong to this turn of the loop, so the task has to end before they
    // are destroyed.
    h.lane->stop->set();
    ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  }
}

TEST(SessionTask, ServerByeEndsTheLaneWithoutReconnect) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    c.send_json({{"type", "bye"}});
    // The connection stays open after the bye, so it is the message that ends the lane and not a
    // lost connection.
    c.sleep(500ms);
  });
  LaneHarness h(srv.url());
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  EXPECT_EQ(h.statuses().back().state, State::Closed);
  EXPECT_EQ(srv.connections(), 1);
  // No sleep on the clock means that no reconnect delay was ever started.
  EXPECT_TRUE(h.clock->sleeps().empty());
}

TEST(SessionTask, FatalErrorEndsTheLaneAndReportsIt) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    // This error has a "seq", so it concerns one sentence and the session goes on. The next has
    // none and ends the lane, with its code and message joined as "code: message" in the last
    // status.
    c.send_json({{"type", "error"}, {"seq", 4}, {"code", "tts"}, {"message", "one sentence"}});
    c.send_json(
        {{"type", "error"}, {"code", "unauthorized"}, {"message", "sessão expirada: entre de novo na sua conta"}});
    c.sleep(1s);
  });
  LaneHarness h(srv.url());
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  auto st = h.statuses();
  EXPECT_EQ(st.back().state, State::Error);
  EXPECT_EQ(st.back().detail, "unauthorized: sessão expirada: entre de novo na sua conta");
  auto ended = h.ended();
  // The end is reported once, under the harness's default lane name "out" and with the server's
  // code.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].direction, "out");
  EXPECT_EQ(ended[0].code, "unauthorized");
  // Both errors were forwarded, the one of a sentence first.
  auto evs = h.server_events();
  // The count is two because the ready of a one-to-one lane is not forwarded as an event.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0]["seq"], 4);
  EXPECT_EQ(srv.connections(), 1);
}

TEST(SessionTask, MessagesNestedBeyondTheBoundAreDroppedWithALogLine) {
  // One text message 20,000 levels deep (40 KB) from a live server.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  FakeTranslationServer srv;
  srv.on_connection([&](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    // The brackets balance, so depth is the only thing wrong with this message. It is dropped
    // whole while the connection lives on, as the partial after it shows.
    c.send_text(R"({"type":"partial","text":)" + deep + "}");
    c.send_json({{"type", "partial"}, {"text", "still here"}});
    c.send_json({{"type", "bye"}});
    c.sleep(500ms);
  });
  LaneHarness h(srv.url());
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  auto evs = h.server_events();
  // The later partial and the bye are the only events; the nested message shows up just as one log
  // line.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0]["text"], "still here");
  EXPECT_EQ(evs[1]["type"], "bye");
  std::size_t dropped = 0;
  for (const auto& l : h.logs())
    if (l == "[out] mensagem do servidor descartada: nests deeper than 64 levels") ++dropped;
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(srv.connections(), 1);
}

TEST(SessionTask, ReconnectDelaysAndBlockedNetwork) {
  LaneHarness h(closed_port_url());
  // The lane would go on retrying, so the sixth delay sets the stop and fixes the number of
  // attempts.
  h.clock->on_sleep([&](int n) {
    if (n == 6) h.lane->stop->set();
  });
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
  // The delay doubles from one second and is capped at ten: after 8 comes 10, not 16.
  EXPECT_EQ(h.clock->sleeps(), (std::vector<int>{1, 2, 4, 8, 10, 10}));
  std::vector<std::string> details;
  for (const auto& s : h.statuses())
    if (s.state == State::Reconnecting) details.push_back(s.detail);
  ASSERT_EQ(details.size(), 6u);
  EXPECT_TRUE(details[0].starts_with("conexão falhou"));
  EXPECT_TRUE(details[1].starts_with("conexão falhou"));
  // From the third failure in a row the detail changes to "blocked:", the failure kind and the
  // host. Only the waits of 1 and 2 seconds have passed by then, so here it is the count that
  // decides and not the time.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(details[i], "blocked:other:127.0.0.1");
  // Four statuses say blocked, but the log line is written only when the blocking is first
  // noticed.
  int blocked_lines = 0;
  for (const auto& l : h.logs())
    if (l.find("rede bloqueando") != std::string::npos) {
      ++blocked_lines;
      EXPECT_EQ(l, "[out] rede bloqueando o servidor de tradução: other em 127.0.0.1 após 3 falhas");
    }
  EXPECT_EQ(blocked_lines, 1);
  EXPECT_EQ(h.statuses().back().state, State::Closed);
}

// Drops after short sessions grow the delay; a session that stayed ready for
// 30 s starts it over at one second.
TEST(SessionTask, ReconnectDelayStartsOverAfterASessionThatLasted) {
  FakeTranslationServer srv;
  LaneHarness h("");
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value because the script runs long after this loop has moved on.
    srv.script_for(i, [&h, i](ServerConnection& c) {
      c.read_hello();
      c.send_json({{"type", "ready"}});
      // The fifth session lasts half a minute, the others a moment: the time
      // passes once the client has taken the session as ready (only the
      // script reads the events while the task runs).
      if (i == 2 || i == 4) {
        auto readies = [&h] {
          int n = 0;
          for (const auto& s : h.statuses()) n += s.state == State::Ready ? 1 : 0;
          return n;
        };
        // This limit is on the real clock, so a lane that never becomes ready cannot hang the
        // script.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (readies() <= i && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        // The two values sit on either side of the limit. After 29 s the third session still
        // counts as short and the delay grows to 4, then 8; after 30 s the fifth one starts it
        // over, giving 1 and then 2.
        h.clock->advance(std::chrono::seconds(i == 4 ? 30 : 29));
      }
      c.drop();
    });
  }
  h.lane->server_url = srv.url();
  h.clock->on_sleep([&](int n) {
    if (n == 6) h.lane->stop->set();
  });
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 30s));
  EXPECT_EQ(h.clock->sleeps(), (std::vector<int>{1, 2, 4, 8, 1, 2}));
}

// The access token goes only over TLS or to this computer.
TEST(SessionConnect, TokenTravelsOnlyOverTlsOrToThisComputer) {
  const std::pair<const char*, bool> urls[] = {
      {"wss://translate.example.com/ws", true},
      {"ws://127.0.0.1:8010/ws", true},
      {"ws://127.8.9.1/ws", true},
      {"ws://localhost:9/ws", true},
      {"ws://LocalHost/ws", true},
      {"ws://[::1]:9/ws", true},
      {"ws://translate.example.com/ws", false},
      {"ws://192.0.2.1:9/ws", false},
      {"ws://localhost.example.com/", false},
      {"ws://127.0.0.1@example.com/ws", false},
      {"ws://[::ffff:10.0.0.1]/", false},
      {"http://127.0.0.1/", false},
  };
  for (const auto& [url, ok] : urls) EXPECT_EQ(net::ws_url_keeps_secrets(url), ok) << url;

  LaneHarness h("ws://192.0.2.1:9/ws");
  h.lane->hello["token"] = "secret-token";
  // Refused as a PlainError that names the host without its port, not as a NetworkError.
  auto e = error_of<ticket::PlainError>(connect_once(*h.lane));
  EXPECT_EQ(e.message, "o token de acesso só segue por wss:// (ou para este computador): 192.0.2.1");
  // Without a token the same address is tried (and here fails as a network error).
  h.lane->hello.erase("token");
  // Keeps the attempt short when the address never answers.
  h.lane->timing.connect = 300ms;
  EXPECT_FALSE(std::holds_alternative<ticket::PlainError>(std::get<session::SessionError>(connect_once(*h.lane))));
}

TEST(SessionTask, SecondFailureAfterTwentySecondsIsBlocked) {
  for (int gap : {9, 19}) {  // + the 1-second wait: 10 s and 20 s after the first failure
    LaneHarness h(closed_port_url());
    h.clock->on_sleep([&](int n) {
      // The hook runs once the clock has moved on by the delay and before the lane tries again, so
      // the gap adds to that wait.
      if (n == 1) h.clock->advance(std::chrono::seconds(gap));
      if (n == 2) h.lane->stop->set();
    });
    auto task = session::spawn_session(h.lane);
    ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
    std::vector<std::string> details;
    for (const auto& s : h.statuses())
      if (s.state == State::Reconnecting) details.push_back(s.detail);
    ASSERT_EQ(details.size(), 2u);
    // One comparison covers both turns: blocked is required at 20 s and forbidden at 10 s, though
    // both have just two failures.
    EXPECT_EQ(details[1] == "blocked:other:127.0.0.1", gap == 19) << gap;
  }
}

TEST(SessionTask, PassthroughSentenceIsNotPlayed) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    // The first block lies between the start and end of sentence 7, which was announced as
    // passthrough; the second comes after that sentence has ended.
    std::vector<std::int16_t> a(100, 5), b(40, 9);
    c.send_json({{"type", "passthrough"}, {"seq", 7}});
    c.send_json({{"type", "audio_start"}, {"seq", 7}});
    c.send_pcm(a);
    c.send_json({{"type", "audio_end"}, {"seq", 7}});
    c.send_pcm(b);
    // Serves as a marker: it follows the audio, so once its event is seen both blocks have been
    // handled.
    c.send_json({{"type", "status"}, {"done", true}});
    scripts::serve_loop(c);
  });
  LaneHarness h(srv.url());
  h.lane->second_player = audio::new_playback_queue();
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(eventually([&] {
    for (auto& e : h.server_events())
      if (e.value("type", "") == "status") return true;
    return false;
  }));
  // Only the 40 samples after the sentence are queued, not 140, and the second player gets the
  // same ones as the first.
  EXPECT_EQ(audio::queued_samples(*h.lane->player), 40u);
  EXPECT_EQ(audio::queued_samples(*h.lane->second_player), 40u);
  h.lane->stop->set();
  task.wait_until(runtime::Clock::now() + 10s);
}

TEST(SessionTask, LaneCommandsReachTheServer) {
  FakeTranslationServer srv;
  LaneHarness h(srv.url());
  auto [tx, rx] = runtime::unbounded_channel<session::LaneCommand>();
  h.lane->commands = std::make_shared<session::LaneCommandReceiver>(std::move(rx));
  h.lane->speaks = std::make_shared<session::SharedText>("pt");
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(eventually([&] { return h.has_state(State::Ready); }));
  tx.send(session::LaneCommand::hears("de"));
  tx.send(session::LaneCommand::speaks("es"));
  // Commands go out in the order given, so once this ping has arrived both updates are there to be
  // checked.
  tx.send(session::LaneCommand::raw({{"type", "ping"}, {"n", 1}}));
  tx.reset();  // a closed command channel only disables that input
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) {
    auto t = s.raw_texts();
    return std::find(t.begin(), t.end(), R"({"n":1,"type":"ping"})") != t.end();
  }));
  auto t = srv.raw_texts();
  EXPECT_NE(std::find(t.begin(), t.end(), R"({"hears":"de","type":"update"})"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), R"({"speaks":"es","type":"update"})"), t.end());
  // The command also changes the shared text, not only the server's session.
  EXPECT_EQ(h.lane->speaks->get(), "es");
  // The command channel is closed by now, and this chunk shows that the lane still carries audio.
  h.send_chunk(1);
  EXPECT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.binary_frames().size() == 1; }));
  auto logs = h.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[out] ouvir em de (0 frase(s) cortada(s))"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[out] eu falo es"), logs.end());
  h.lane->stop->set();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
}

TEST(SessionTask, ReconnectsAfterADroppedConnectionWithTheNewLanguage) {
  FakeTranslationServer srv;
  srv.script_for(0, [](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    // Leaves the test time to see Ready and set the new language before the connection drops.
    c.sleep(200ms);
    c.drop();
  });
  LaneHarness h(srv.url());
  // An empty shared text counts as no override, so the first hello keeps its "en". The text is
  // read again for each attempt, which is how "ja" gets into the second hello.
  h.lane->hears = std::make_shared<session::SharedText>("");
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(eventually([&] { return h.has_state(State::Ready); }));
  h.lane->hears->set("ja");
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.hellos().size() == 2; }));
  EXPECT_EQ(srv.hellos()[0]["hears"], "en");
  EXPECT_EQ(srv.hellos()[1]["hears"], "ja");
  std::vector<std::string> details;
  for (const auto& s : h.statuses())
    if (s.state == State::Reconnecting) details.push_back(s.detail);
  ASSERT_EQ(details.size(), 1u);
  // Both wordings are accepted for a drop, since the end may be noticed as a close or as an error.
  EXPECT_TRUE(details[0] == "servidor fechou a conexão" || details[0].starts_with("conexão caiu")) << details[0];
  h.lane->stop->set();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
}

TEST(SessionTask, TicketModeSharesOneTicketBetweenLanes) {
  FakeTranslationServer srv;
  HttpServer web;
  // Counted on the server's side and read by the test, hence atomic.
  std::atomic<int> asked{0};
  web.route("POST", "/api/translate/session", [&](const HttpRequest&) {
    ++asked;
    return HttpResponse::json(200, json{{"ws_url", srv.url()},
                                        {"token", "tk-1"},
                                        {"session_id", "sess-1"},
                                        {"pod", {{"id", "p1"}, {"region", "sa"}}},
                                        {"desktop", {{"process_capture", false}}}}
                                       .dump());
  });
  auto ctx = ticket::make_ticket_context(web.base_url());
  ctx->token_provider = [] { return std::string("user-token"); };
  ctx->legal_gate = true;
  LaneHarness out(srv.url(), "out"), in(srv.url(), "in");
  // Sharing the context is what makes the lanes share the ticket: both start at once, yet the web
  // server is asked only one time.
  out.lane->ticket = ctx;
  in.lane->ticket = ctx;
  auto t1 = session::spawn_session(out.lane);
  auto t2 = session::spawn_session(in.lane);
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.hellos().size() == 2; }));
  EXPECT_EQ(asked.load(), 1);
  for (const auto& hello : srv.hellos()) {
    // The token and session in each hello come from the web server's answer, not from the hello
    // the harness set up.
    EXPECT_EQ(hello["token"], "tk-1");
    EXPECT_EQ(hello["session"], "sess-1");
  }
  EXPECT_EQ(json::parse(web.requests().at(0).body)["legal_gate"], true);
  // With a ticket the first status is about fetching it and not about the server's address.
  EXPECT_EQ(out.statuses().at(0).detail, "ingresso de sessão");
  auto in_logs = in.logs();
  EXPECT_NE(std::find(in_logs.begin(), in_logs.end(), "[in] captura da chamada pelo programa: desligada"),
            in_logs.end());
  // The audio side's call capture reads the same flag.
  EXPECT_FALSE(audio::process_capture_allowed.load());
  out.lane->stop->set();
  in.lane->stop->set();
  ASSERT_TRUE(t1.wait_until(runtime::Clock::now() + 10s));
  ASSERT_TRUE(t2.wait_until(runtime::Clock::now() + 10s));
}

TEST(SessionTask, TicketWaitsForStartingServerAndApproval) {
  HttpServer web;
  std::atomic<int> n{0};
  web.route("POST", "/api/translate/session", [&](const HttpRequest&) {
    // Each request gets the next answer. The last one, 410, is final, so the lane ends without the
    // stop flag being set.
    switch (n++) {
      case 0: return HttpResponse::json(503, R"({"error":"starting","eta_s":45,"retry_after_s":45})");
      case 1: return HttpResponse::json(503, R"({"error":"starting","retry_after_s":1})");
      case 2: return HttpResponse::json(403, R"({"error":"approval_required","status":"waiting"})");
      case 3: return HttpResponse::json(500, "");
      default: return HttpResponse::json(410, R"({"error":"room_ended"})");
    }
  });
  auto ctx = ticket::make_ticket_context(web.base_url());
  ctx->token_provider = [] { return std::string("tok"); };
  // No answer here hands out a ticket, so the address is never used.
  LaneHarness h("unused", "room");
  h.lane->ticket = ctx;
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
  // starting 45 → 30 s, starting 1 → 2 s, approval → 5 s, plain → the delay (back to 1 s).
  EXPECT_EQ(h.clock->sleeps(), (std::vector<int>{30, 2, 5, 1}));
  std::vector<std::string> details;
  for (const auto& s : h.statuses()) details.push_back(s.detail);
  // Each attempt reports the ticket step first and then its result. The first answer shows its own
  // estimate of 45, while the second has no "eta_s" and shows 60, whatever its retry time says.
  EXPECT_EQ(details, (std::vector<std::string>{"ingresso de sessão", "starting:45", "ingresso de sessão", "starting:60",
                                               "ingresso de sessão", "approval:waiting", "ingresso de sessão",
                                               "ingresso de sessão falhou: HTTP 500", "ingresso de sessão",
                                               "room_ended: essa Sala foi encerrada"}));
  EXPECT_EQ(h.ended().size(), 1u);
}

TEST(SessionTask, BlankTokenIsUnauthorizedWithoutARequest) {
  HttpServer web;
  auto ctx = ticket::make_ticket_context(web.base_url());
  // Blanks count as no token. The lane ends with the same text as an expired session and never
  // asks the web server.
  ctx->token_provider = [] { return std::string("  "); };
  LaneHarness h("unused");
  h.lane->ticket = ctx;
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  EXPECT_EQ(web.request_count(), 0u);
  EXPECT_EQ(h.statuses().back().detail, "unauthorized: sessão expirada: entre de novo na sua conta");
}

TEST(SessionTask, HalfClosedServerIsALostSessionAndTheLaneReconnects) {
  FakeTranslationServer srv;
  srv.script_for(0, [](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    // Only the server's sending side closes while the socket stays for another second, so the lane
    // has to take the end of input alone as a lost session.
    c.half_close();
    c.sleep(1s);
  });
  LaneHarness h(srv.url());
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.hellos().size() == 2; }));
  std::vector<std::string> details;
  for (const auto& s : h.statuses())
    if (s.state == State::Reconnecting) details.push_back(s.detail);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_TRUE(details[0] == "servidor fechou a conexão" || details[0].starts_with("conexão caiu")) << details[0];
  // One delay of a second, the first step of the sequence, lies between the two connections.
  EXPECT_EQ(h.clock->sleeps(), (std::vector<int>{1}));
  h.lane->stop->set();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
}

TEST(SessionTask, ServerKeepsSpeakingDuringByeUntilItsOwnBye) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}, {"mode", "room"}, {"participant_id", "p9"}});
    // Reads until the client says bye. A null message means that nothing more came, and the script
    // then gives up.
    for (;;) {
      json m = c.read_json(std::chrono::seconds(5));
      if (m.is_null()) return;
      if (m.value("type", "") == "bye") break;
    }
    // Sent after the client's bye and before the server's own, which is the stretch in which the
    // lane must still listen and play.
    std::vector<std::int16_t> pcm(160, 3);
    c.send_pcm(pcm);
    c.send_json({{"type", "bye"}});
    c.sleep(300ms);
  });
  LaneHarness h(srv.url(), "room");
  // The room lane plays through this table of tracks, so the check below looks at its first
  // player.
  h.lane->tracks = session::new_track_table();
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(eventually([&] { return h.has_state(State::Ready); }));
  h.lane->stop->set();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
  // The late audio still played (untagged room audio goes to the first player).
  EXPECT_EQ(audio::queued_samples(*h.lane->tracks->players[0]), 160u);
  auto evs = h.server_events();
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs.front()["participant_id"], "p9");  // the room's ready message is forwarded
  EXPECT_EQ(evs.back()["type"], "bye");
  EXPECT_EQ(h.statuses().back().state, State::Closed);
}

TEST(SessionTask, SilentServerIsALostConnectionAndTheLaneReconnects) {
  FakeTranslationServer srv;
  srv.script_for(0, [](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    c.go_silent();  // no data, no pong, the connection left open
    c.sleep(60s);
  });
  LaneHarness h(srv.url());
  // The script keeps the socket open for a minute, so only this idle limit can reveal the loss.
  // Shortened, it lets the second hello arrive well within the 20 s wait.
  h.lane->timing.idle = 500ms;
  auto task = session::spawn_session(h.lane);
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return s.hellos().size() == 2; }, 20s));
  std::vector<std::string> details;
  for (const auto& s : h.statuses())
    if (s.state == State::Reconnecting) details.push_back(s.detail);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_TRUE(details[0].starts_with("conexão caiu")) << details[0];
  h.lane->stop->set();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
}

// A server that sends faster than the engine's event task takes: with nobody
// taking, the event channel holds no more than its bound and the rest waits in
// the connection; once taken, every message arrives, in order.
TEST(SessionTask, AServersFloodWaitsInTheConnectionWhileTheEventChannelIsFull) {
  constexpr int kSent = 5000;
  FakeTranslationServer srv;
  std::atomic<int> sent{0};
  srv.on_connection([&](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    for (int i = 1; i <= kSent; ++i) {
      // A failed send means that the connection is gone, so the script ends instead of going on
      // through the loop.
      if (!c.send_json({{"type", "partial"}, {"text", std::to_string(i)}})) return;
      sent = i;
    }
    scripts::serve_loop(c);
  });
  LaneHarness h(srv.url());
  auto task = session::spawn_session(h.lane);
  // The size is read straight from the receiver: has_state() and the other readers would empty the
  // channel and the flood would never back up.
  ASSERT_TRUE(eventually([&] { return h.events_rx.size() >= audio::kEventChannelBound; }, 30s)) << sent;
  // The lane's two statuses (connecting, ready) go in past the bound; the server's messages do not.
  EXPECT_LE(h.events_rx.size(), audio::kEventChannelBound + 2);

  int next = 1;
  std::size_t most = 0;
  ASSERT_TRUE(eventually(
      [&] {
        // Sampled before each round of taking, when the channel is at its fullest.
        most = std::max(most, h.events_rx.size());
        while (auto e = h.events_rx.try_recv()) {
          auto* v = std::get_if<audio::ev::Event>(&*e);
          if (!v || v->event.value("type", "") != "partial") continue;  // the answers to "stats" come too
          // Counting up from 1 catches a lost, repeated or swapped message at once, and next
          // reaches 5001 only when all 5000 have come.
          EXPECT_EQ(v->event["text"], std::to_string(next)) << "in the order sent";
          ++next;
        }
        return next > kSent;
      },
      30s))
      << next;
  EXPECT_LE(most, audio::kEventChannelBound + 2);
  h.lane->stop->set();
  EXPECT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
}

// The engine's event channel is shared by the lanes and full (another lane's
// server floods it, the views are slow): this lane's messages wait, in order,
// but its voice frames play meanwhile.
TEST(SessionTask, VoiceFramesPlayWhileTheSharedEventChannelIsFull) {
  FakeTranslationServer srv;
  srv.on_connection([&](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    for (int seq = 1; seq <= 5; ++seq) {
      c.send_json({{"type", "audio_start"}, {"seq", seq}});
      c.send_pcm(std::vector<std::int16_t>(320, static_cast<std::int16_t>(seq)));
      c.send_json({{"type", "sentence"}, {"seq", seq}, {"src", "s"}, {"dst", "d"}});
      c.send_json({{"type", "audio_end"}, {"seq", seq}});
    }
    scripts::serve_loop(c);
  });
  LaneHarness h(srv.url());
  // What the other lane sent and the event task has not taken yet.
  audio::EventSender other = h.lane->events;
  // Fills the shared channel until it refuses, before the lane starts, so the lane finds no room
  // from its first message on.
  while (other.try_send(audio::ev::Log{"another lane's flood"})) {}
  auto task = session::spawn_session(h.lane);
  // Five sentences of 320 samples make 1600. Nothing may be taken from the channel until this
  // holds, so the test does not wait through has_state().
  ASSERT_TRUE(eventually([&] { return audio::queued_samples(*h.lane->player) == 5u * 320u; }, 30s))
      << "the voice waited for the engine's channel";
  // Nothing was taken: the channel holds what it did, and the lane's statuses.
  EXPECT_LE(h.events_rx.size(), audio::kEventChannelBound + 2);

  // Once the engine takes, the lane's messages follow, in the order sent.
  std::vector<std::string> got;
  ASSERT_TRUE(eventually([&] {
    while (auto e = h.events_rx.try_recv()) {
      auto* v = std::get_if<audio::ev::Event>(&*e);
      // Skips the flood's log lines and the lane's own statuses.
      if (!v) continue;
      const std::string type = v->event.value("type", "");
      if (type == "stats") continue;  // the answer to the lane's own question
      got.push_back(type + " " + v->event["seq"].dump());
    }
    // Five sentences with three messages each make 15; the comparison below then checks their
    // order as well.
    return got.size() >= 15;
  }));
  std::vector<std::string> want;
  for (int seq = 1; seq <= 5; ++seq)
    for (const char* type : {"audio_start", "sentence", "audio_end"})
      want.push_back(std::string(type) + " " + std::to_string(seq));
  EXPECT_EQ(got, want);
  h.lane->stop->set();
  EXPECT_TRUE(task.wait_until(runtime::Clock::now() + 20s));
}
