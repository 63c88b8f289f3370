#include "engine_fixture.hpp"
#include "base/common/view_event.hpp"
#include "engine/view_pacer.hpp"

#include <algorithm>
#include <atomic>

using namespace velmora;
using namespace velmora::engine;
using namespace velmora::engine::test;
namespace ev = velmora::audio::ev;

namespace {
audio::SessionStatus session_status(const char* dir, audio::SessionStatus::State st) {
  audio::SessionStatus s;
  s.direction = dir;
  s.state = st;
  return s;
}
}  // namespace

TEST_F(EngineFixture, EveryEngineEventBecomesItsViewEvent) {
  std::vector<std::pair<bool, std::optional<std::string>>> tray;
  auto cb = std::make_shared<StatusCallback>(
      [&](bool running, std::optional<std::string> alert) { tray.emplace_back(running, alert); });
  auto handle = [&](audio::EngineEvent e) { handle_engine_event(app, cb, slot, std::move(e)); };

  handle(ev::Session{session_status("out", audio::SessionStatus::State::Ready)});
  handle(ev::Event{"out", json::parse(R"({"type":"caption","text":"olá","b":1,"a":2})")});
  handle(ev::Log{"[out] conectado"});
  handle(ev::Alert{std::string("microfone mudo")});
  handle(ev::Alert{std::nullopt});
  handle(ev::StateChanged{});
  handle(ev::Ptt{800, true});
  handle(ev::MicReopened{"USB Mic"});

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : app.events()) {
    std::string payload = e.event == "vt://state" ? e.payload["status"].dump() : e.payload.dump();
    got.emplace_back(e.event, payload);
  }
  std::vector<std::pair<std::string, std::string>> want = {
      {"vt://session",
       R"({"direction":"out","state":"ready","detail":"","src":"","dst":"","voice":"","server":null,"engines":null,"stage":""})"},
      {"vt://event", R"({"direction":"out","event":{"a":2,"b":1,"text":"olá","type":"caption"}})"},
      {"vt://log", R"("[out] conectado")"},
      {"vt://alert", R"("microfone mudo")"},
      {"vt://state", R"("idle")"},
      {"vt://alert", "null"},
      {"vt://state", R"("idle")"},
      {"vt://state", R"("idle")"},
      {"vt://ptt", R"({"latched":true,"releaseMs":800})"},
      {"vt://mic-reopened", R"({"device":"USB Mic"})"},
      {"vt://state", R"("idle")"},
  };
  EXPECT_EQ(got, want);
  ASSERT_EQ(tray.size(), 2u);
  EXPECT_EQ(tray[0], std::make_pair(false, std::optional<std::string>("microfone mudo")));
  EXPECT_EQ(tray[1], std::make_pair(false, std::optional<std::string>()));
}

TEST_F(EngineFixture, SessionAndServerFactsKeepTheSlotCurrent) {
  auto handle = [&](audio::EngineEvent e) { handle_engine_event(app, nullptr, slot, std::move(e)); };
  using S = audio::SessionStatus::State;
  handle(ev::Session{session_status("in", S::Ready)});
  EXPECT_TRUE(slot->in_ready.load());
  handle(ev::Session{session_status("out", S::Error)});
  handle(ev::Session{session_status("room", S::Closed)});
  EXPECT_TRUE(slot->in_ready.load()) << "only the in lane moves the flag";
  handle(ev::Session{session_status("in", S::Reconnecting)});
  EXPECT_FALSE(slot->in_ready.load());

  EXPECT_FALSE(passthrough_recent(*slot));
  handle(ev::Event{"out", json{{"type", "passthrough"}}});
  EXPECT_FALSE(passthrough_recent(*slot));
  handle(ev::Event{"in", json{{"type", "passthrough"}}});
  EXPECT_TRUE(passthrough_recent(*slot));

  for (auto [value, want] : std::vector<std::pair<json, std::uint32_t>>{
           {json(-1), 0}, {json(2.5), 0}, {json("7"), 0}, {json(7), 7}, {json(3), 3}}) {
    handle(ev::Event{"room", json{{"type", "room"}, {"listeners", value}}});
    EXPECT_EQ(slot->listeners.load(), want) << value.dump();
  }
  handle(ev::Event{"out", json{{"type", "room"}, {"listeners", 9}}});
  EXPECT_EQ(slot->listeners.load(), 3u) << "listener counts come from the room lane only";
}

// A view that opens after the lanes reported learns their last statuses from
// the snapshot: the status events are not sent again.
TEST_F(EngineFixture, SnapshotCarriesEachLanesLastStatus) {
  auto handle = [&](audio::EngineEvent e) { handle_engine_event(app, nullptr, slot, std::move(e)); };
  using S = audio::SessionStatus::State;
  auto ready = session_status("out", S::Ready);
  ready.src = "pt";
  ready.dst = "en";
  ready.engines = json{{"stt", "ok"}};
  handle(ev::Session{session_status("out", S::Connecting)});
  handle(ev::Session{ready});
  handle(ev::Session{session_status("in", S::Reconnecting)});
  auto sessions = get_state(app)["sessions"];
  EXPECT_EQ(sessions["out"].dump(), audio::session_status_json(ready).dump()) << "the latest status wins";
  EXPECT_EQ(sessions["in"]["state"], "reconnecting");
  EXPECT_TRUE(sessions["room"].is_null());
}

TEST_F(EngineFixture, FatalServerEndAtEachStageOfARun) {
  auto handle = [&](audio::EngineEvent e) { handle_engine_event(app, nullptr, slot, std::move(e)); };

  // Nothing running: the error is shown at once.
  handle(ev::SessionEnded{"out", "no_server", ""});
  auto snap = get_state(app);
  EXPECT_EQ(snap["status"], "error");
  EXPECT_EQ(snap["error"], "no_server");
  EXPECT_EQ(snap["errorCode"], "no_server");
  {
    std::lock_guard lock(slot->pending_mu);
    EXPECT_FALSE(slot->pending_error.has_value());
  }

  // A launch under way: left pending for the launch, no status event.
  set_engine_status(*slot, EngineStatusCode::Starting);
  app.clear();
  handle(ev::SessionEnded{"in", "blocked", "rede bloqueada"});
  EXPECT_TRUE(app.events_named("vt://state").empty());
  {
    std::lock_guard lock(slot->pending_mu);
    ASSERT_TRUE(slot->pending_error.has_value());
    EXPECT_EQ(slot->pending_error->first, "blocked: rede bloqueada");
  }
  set_engine_status(*slot, EngineStatusCode::Idle);

  // A running engine: stopped, and the late stop ends in that error.
  ASSERT_TRUE(start_translation(app).has_value());
  handle(ev::SessionEnded{"out", "quota", "limite atingido"});
  EXPECT_FALSE(engine_running(*slot));
  ASSERT_TRUE(wait_status("error"));
  snap = get_state(app);
  EXPECT_EQ(snap["error"], "quota: limite atingido");
  EXPECT_EQ(snap["errorCode"], "quota");
}

// A log line that quotes what a server sent may hold a character cut in two
// (a parser's message ends with the bytes it read): the views, which take
// their events as JSON text, get it as UTF-8, by every way a line takes.
TEST_F(EngineFixture, LogLinesReachTheViewsAsUtf8WhateverTheyQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"[out] mensagem do servidor descartada: last read: '\xC3'",
       "[out] mensagem do servidor descartada: last read: '\xEF\xBF\xBD'"},
      {"stray \x80 byte", "stray \xEF\xBF\xBD byte"},
      {"olá, é", "olá, é"},
  };
  auto [tx, rx] = audio::event_channel();
  auto task = spawn_engine_events(app, nullptr, slot, std::move(rx));
  for (const auto& [sent, _] : cases) {
    handle_engine_event(app, nullptr, slot, ev::Log{sent});
    emit_log(app, sent);
    audio::send_engine_event(tx, ev::Log{sent});
  }
  tx.reset();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  // Each line three times (the paced ones may come between the others).
  std::vector<std::string> got, want;
  for (const auto& e : app.events_named("vt://log")) {
    EXPECT_NO_THROW((void)e.payload.dump());
    got.push_back(e.payload.get<std::string>());
  }
  for (const auto& [_, shown] : cases) want.insert(want.end(), 3, shown);
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(EngineFixture, EventTaskDrainsWhatWasQueuedThenEnds) {
  auto [tx, rx] = audio::event_channel();
  for (int i = 0; i < 100; ++i) audio::send_engine_event(tx, ev::Log{"line " + std::to_string(i)});
  auto task = spawn_engine_events(app, nullptr, slot, std::move(rx));
  audio::send_engine_event(tx, ev::Ptt{100, false});
  EXPECT_FALSE(task.wait_until(runtime::Clock::now() + 20ms)) << "a live sender keeps the task";
  tx.reset();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
  // Came at once, the lines are one frame's: the views get the newest 80 (as
  // many as their log list holds), the Ptt after them.
  auto logs = app.events_named("vt://log");
  ASSERT_EQ(logs.size(), kViewLogLinesPerFrame);
  EXPECT_EQ(logs.front().payload, "line 20");
  EXPECT_EQ(logs.back().payload, "line 99");
  ASSERT_EQ(app.events_named("vt://ptt").size(), 1u);
  EXPECT_EQ(app.events().back().event, "vt://ptt");
}

namespace {

// Counts how often the views are handed something (an event alone, or several
// together), and the largest delivery.
class DeliveryCountingApp : public velmora::test::RecordingApp {
 public:
  void emit(std::string_view event, const ojson& payload) override {
    ++deliveries;
    largest = std::max<std::size_t>(largest.load(), 1);
    RecordingApp::emit(event, payload);
  }
  void emit_all(const std::vector<ViewEvent>& events) override {
    ++deliveries;
    largest = std::max(largest.load(), events.size());
    for (const auto& e : events) RecordingApp::emit(e.event, e.payload);
  }
  std::atomic<std::int64_t> deliveries{0};
  std::atomic<std::size_t> largest{0};
};

}  // namespace

// A server that sends as fast as it can: the engine takes every message in,
// the views get one bounded delivery a frame, and they end where the server
// ended.
TEST_F(EngineFixture, AFloodReachesTheViewsOnceAFrameAndTheyEndOnTheLastMessagesSent) {
  DeliveryCountingApp views;
  auto [tx, rx] = audio::event_channel();
  auto task = spawn_engine_events(views, nullptr, slot, std::move(rx));
  const auto start = runtime::Clock::now();
  constexpr int kSent = 20000;
  for (int i = 1; i <= kSent; ++i) {
    audio::send_engine_event(tx, ev::Event{"out", json{{"type", "partial"}, {"text", std::to_string(i)}}});
    audio::send_engine_event(tx, ev::Event{"out", json{{"type", "sentence"}, {"seq", i}}});
    audio::send_engine_event(
        tx, ev::Event{"in", json{{"type", "status"}, {"engine", "mt"}, {"state", i % 2 ? "starting" : "ready"}}});
    audio::send_engine_event(tx, ev::Event{"room", json{{"type", "room"}, {"listeners", i}}});
  }
  tx.reset();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 60s));
  const auto took = runtime::Clock::now() - start;

  EXPECT_EQ(slot->listeners.load(), static_cast<std::uint32_t>(kSent)) << "the engine's own bookkeeping saw each one";
  EXPECT_LE(views.deliveries.load(), took / kViewFrame + 2)
      << "the first at once, then at most one a frame, and the last";
  EXPECT_LE(views.largest.load(), kViewKeptPerFrame + 3) << "each lane's newest lines, its live line and status";

  auto last_of = [&](const std::string& lane, const std::string& type) {
    json last;
    for (const auto& e : views.events_named("vt://event"))
      if (e.payload["direction"] == lane && e.payload["event"]["type"] == type) last = to_sorted(e.payload["event"]);
    return last;
  };
  EXPECT_EQ(last_of("out", "partial")["text"], std::to_string(kSent));
  EXPECT_EQ(last_of("out", "sentence")["seq"], kSent);
  EXPECT_EQ(last_of("in", "status")["state"], "ready");
  EXPECT_EQ(last_of("room", "room")["listeners"], kSent);
}

namespace {

// Views that are still running their last delivery while `busy` holds.
class SlowViewsApp : public DeliveryCountingApp {
 public:
  bool views_busy() const override {
    ++asked;
    return busy.load();
  }
  std::atomic<bool> busy{false};
  mutable std::atomic<int> asked{0};
};

}  // namespace

// A page slower than the frames gets nothing more while it runs a delivery:
// the news waits in the pacer, the newest of each kind, and the views get it
// in one delivery once they are ready (or, from a page stuck for good, once a
// while).
TEST_F(EngineFixture, ViewsStillRunningADeliveryGetTheNewestOnceTheyAreReady) {
  SlowViewsApp views;
  auto [tx, rx] = audio::event_channel();
  auto task = spawn_engine_events(views, nullptr, slot, std::move(rx));
  const auto start = runtime::Clock::now();
  audio::send_engine_event(tx, ev::Event{"out", json{{"type", "partial"}, {"text", "0"}}});
  ASSERT_TRUE(eventually([&] { return views.deliveries.load() == 1; }));

  views.busy = true;
  constexpr int kSent = 3000;
  for (int i = 1; i <= kSent; ++i) {
    audio::send_engine_event(tx, ev::Event{"out", json{{"type", "partial"}, {"text", std::to_string(i)}}});
    audio::send_engine_event(tx, ev::Event{"out", json{{"type", "sentence"}, {"seq", i}}});
    audio::send_engine_event(tx, ev::Event{"room", json{{"type", "room"}, {"listeners", i}}});
  }
  // Every message taken in, and the views asked again and again since.
  ASSERT_TRUE(eventually([&] { return slot->listeners.load() == static_cast<std::uint32_t>(kSent); }));
  const int asked = views.asked.load();
  ASSERT_TRUE(eventually([&] { return views.asked.load() >= asked + 5; }));
  const auto waited = runtime::Clock::now() - start;
  EXPECT_LE(views.deliveries.load() - 1, waited / kViewStallLimit) << "only a stuck page's once a while";

  views.busy = false;
  auto shown = [&](const std::string& type) {
    json last;
    for (const auto& e : views.events_named("vt://event"))
      if (e.payload["event"]["type"] == type) last = to_sorted(e.payload["event"]);
    return last;
  };
  ASSERT_TRUE(eventually([&] { return shown("partial")["text"] == std::to_string(kSent); }));
  EXPECT_EQ(shown("sentence")["seq"], kSent);
  EXPECT_EQ(shown("room")["listeners"], kSent);
  EXPECT_LE(views.largest.load(), kViewKeptPerFrame + 2);
  tx.reset();
  ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
}
