#include "base/common/json_bounds.hpp"
#include "camera/face/face_link.hpp"
#include "camera/face/face_session.hpp"
#include "face_test_support.hpp"
#include "jpeg_fixture.hpp"
#include "support/eventually.hpp"
#include "support/loopback/http_server.hpp"
#include "support/loopback/test_ca.hpp"
#include "support/loopback/translation_server.hpp"
#include "camera/vcam/shared.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <deque>
#include <map>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;
using face::FaceSessionOutcome;
using face::FaceState;
using nlohmann::json;

namespace {

const face::FaceTarget kTarget{"abc", "a1", "pt"};

// "VV" frame of sentence n at offset o carrying the picture.
std::vector<std::uint8_t> vv(std::uint32_t n, std::uint32_t o, const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> b{'V', 'V'};
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(n >> s));
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(o >> s));
  b.insert(b.end(), 4, 0);
  b.insert(b.end(), jpeg.begin(), jpeg.end());
  return b;
}

void read_until_closed(ServerConnection& c) {
  while (auto m = c.read(10s))
    if (m->closed()) return;
}

// Outcomes handed out in order; once they run out a request waits until the
// task is stopped.
struct ScriptedRequests {
  std::mutex mu;
  std::deque<FaceSessionOutcome> outcomes;
  std::vector<face::FaceTarget> asked;

  auto fn() {
    return [this](const face::FaceTarget& t, std::function<bool()> cancelled) {
      {
        std::lock_guard lock(mu);
        asked.push_back(t);
        if (!outcomes.empty()) {
          auto o = outcomes.front();
          outcomes.pop_front();
          return o;
        }
      }
      while (!cancelled()) std::this_thread::sleep_for(2ms);
      return FaceSessionOutcome::failed("network");
    };
  }
};

// The link's clock, moved by hand. Moving it moves the face record's clock
// (the one pings carry) to the same time; both start at 0.
class HandClock final : public face::LinkClock {
 public:
  explicit HandClock(FaceRig& rig) : rig_(rig) {}

  runtime::Clock::time_point now() override {
    std::lock_guard lock(sig_.mutex());
    return base_ + now_;
  }

  runtime::awaitable<int> race(std::vector<runtime::WaitPoint>& arms, runtime::Clock::time_point at) override {
    const auto until = at - base_;
    std::uint64_t id;
    {
      std::lock_guard lock(sig_.mutex());
      id = ++last_id_;
    }
    const int n = static_cast<int>(arms.size());
    for (;;) {
      std::uint64_t moves;
      bool passed;
      {
        std::lock_guard lock(sig_.mutex());
        moves = moves_;
        passed = now_ >= until;
        waits_[id] = {until, now_};
      }
      auto all = arms;
      all.push_back({&sig_, [this, moves, passed] { return passed || moves_ != moves; }});
      const int i = co_await runtime::race(all);
      if (i < n || passed) {
        std::lock_guard lock(sig_.mutex());
        waits_.erase(id);
        co_return i < n ? i : -1;
      }
    }
  }

  void to(std::chrono::milliseconds t) {
    rig_.at(static_cast<std::uint64_t>(t.count()));
    std::unique_lock lock(sig_.mutex());
    now_ = t;
    ++moves_;
    sig_.notify_locked(lock);
  }

  // A wait for `until` is under way and has looked at the time as it is now:
  // nothing it waits for came due before.
  bool waiting_until(std::chrono::milliseconds until) {
    std::lock_guard lock(sig_.mutex());
    for (const auto& [id, w] : waits_)
      if (w.until == until && w.seen == now_) return true;
    return false;
  }

 private:
  struct Wait {
    runtime::Clock::duration until, seen;
  };
  FaceRig& rig_;
  runtime::Signal sig_;
  const runtime::Clock::time_point base_ = runtime::Clock::now();
  runtime::Clock::duration now_{};
  std::uint64_t moves_ = 0;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, Wait> waits_;
};

// The lines of the default log while it lives.
class LogLines {
 public:
  LogLines() {
    ring_->set_pattern("%v");
    spdlog::default_logger()->sinks().push_back(ring_);
  }
  ~LogLines() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), ring_), sinks.end());
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;
  bool has(const std::string& line) const {
    for (auto l : ring_->last_formatted()) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (l == line) return true;
    }
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

// A face client task on a rig, with its waits recorded together with the face
// state at that moment; each "second" of a wait lasts `second`. With a hand
// clock, the link's limits and timers run on it alone.
struct TaskRig {
  FaceRig rig;
  ScriptedRequests requests;
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, FaceState>> pauses;
  std::vector<std::pair<std::int64_t, vcam::Frame>> shown;
  runtime::FlagPtr stop = runtime::new_flag();
  runtime::Task task;
  std::shared_ptr<HandClock> hand;
  std::chrono::milliseconds idle{};  // the socket layer's idle limit when set

  face::FaceTaskEnv env(std::chrono::milliseconds second) {
    face::FaceTaskEnv e;
    e.request = requests.fn();
    e.ws.ca_file = TestCa::instance().ca_file().string();
    if (idle.count() > 0) e.ws.idle = idle;
    if (hand) {
      e.clock = hand;
      e.ws.deadline = 1h;
    }
    e.second = second;
    e.on_pause = [this](std::uint64_t s) {
      std::lock_guard lock(mu);
      pauses.push_back({s, rig.client->face_state()});
    };
    return e;
  }
  void start(std::chrono::milliseconds second) {
    rig.client->set_frame_sink([this](vcam::Frame f, std::int64_t at) {
      std::lock_guard lock(mu);
      shown.push_back({at, std::move(f)});
    });
    task = face::face_client_run(kTarget, env(second), stop, rig.client, rig.client->next_task());
  }
  std::size_t pause_count() {
    std::lock_guard lock(mu);
    return pauses.size();
  }
  // Stops the task and waits for it to end; the face is off afterwards.
  void finish() {
    stop->set();
    ASSERT_TRUE(task.wait_until(runtime::Clock::now() + 10s));
    EXPECT_EQ(rig.client->face_state(), FaceState::Off);
  }
};

}  // namespace

TEST(FaceReadyFigures, DefaultsAndClamps) {
  struct Case {
    json ready;
    std::int64_t offset;
    std::uint32_t lat, max_wait;
    const char* engine;
  } cases[] = {
      {json{{"type", "ready"}}, 0, 600, 600, ""},
      {json{{"lat_ms", 9000}, {"max_wait_ms", 900}, {"offset_ms", -12.5}, {"engine", "e1"}}, -13, 5000, 600, "e1"},
      {json{{"offset_ms", "40"}, {"lat_ms", "1"}, {"max_wait_ms", nullptr}, {"engine", 3}}, 0, 600, 600, ""},
      {json{{"offset_ms", 12.5}, {"lat_ms", 250.9}, {"max_wait_ms", 99.99}}, 13, 250, 99, ""},
      {json{{"offset_ms", -40}, {"lat_ms", -5}, {"max_wait_ms", -1.5}}, -40, 0, 0, ""},
      {json{{"offset_ms", 1e300}, {"lat_ms", 1e300}}, std::numeric_limits<std::int64_t>::max(), 5000, 600, ""},
      {json{{"offset_ms", 18446744073709551615ull}}, std::numeric_limits<std::int64_t>::max(), 600, 600, ""},
      {json::array({1}), 0, 600, 600, ""},
  };
  for (auto& c : cases) {
    std::string engine = "unset";
    auto r = face::parse_ready(c.ready, &engine);
    EXPECT_EQ(r.offset_ms, c.offset) << c.ready.dump();
    EXPECT_EQ(r.lat_ms, c.lat) << c.ready.dump();
    EXPECT_EQ(r.max_wait_ms, c.max_wait) << c.ready.dump();
    EXPECT_EQ(engine, c.engine) << c.ready.dump();
  }
}

TEST(FaceVideoFrames, OnlyVvFramesOfFifteenBytesOrMore) {
  auto good = vv(70000, 40, {0xFF});
  auto f = face::parse_video_frame(good);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number, 70000u);
  EXPECT_EQ(f->offset_ms, 40u);
  EXPECT_EQ(f->jpeg.size(), 1u);
  good.pop_back();
  EXPECT_FALSE(face::parse_video_frame(good));  // 14 bytes
  auto other = vv(1, 0, {0xFF});
  other[1] = 'F';
  EXPECT_FALSE(face::parse_video_frame(other));
}

// A live link: the hello, the sentence's lane items on the wire, frames shown
// in order at their time on the client's clock, the held voice released when
// that time comes.
TEST(FaceLink, SentenceGoesOutAndItsFramesComeBackOnTime) {
  const auto red = make_jpeg(32, 16, 255, 0, 0), green = make_jpeg(32, 16, 0, 255, 0),
             blue = make_jpeg(32, 16, 0, 0, 255);
  std::atomic<bool> send_frames{false};
  FakeTranslationServer srv(TranslationServerOptions{.tls = true});
  srv.on_connection([&](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}, {"offset_ms", 0}, {"lat_ms", 600}, {"max_wait_ms", 600}, {"engine", "e"}});
    // Until the sentence's voice has come.
    for (;;) {
      auto m = c.read(10s);
      if (!m || m->closed()) return;
      if (m->is_binary()) break;
    }
    while (!send_frames && c.sleep(2ms)) {}
    // Sent out of order: the sink gets them as they come, each with its time.
    c.send_binary(vv(1, 0, red));
    c.send_binary(vv(1, 80, blue));
    c.send_binary(vv(1, 40, green));
    c.send_binary(vv(1, 120, {0x00, 0x01}));  // not a JPEG: dropped
    c.send_binary(vv(9, 0, red));             // no such sentence: not shown
    c.send_json({{"type", "stats"}, {"fps", 25}});
    c.send_json({{"type", "video_state"}, {"state", "busy"}});
    c.send_text("not json");
    read_until_closed(c);
  });
  TaskRig t;
  t.requests.outcomes.push_back(FaceSessionOutcome::ready(srv.url(), "tk"));
  t.rig.at(1000);
  t.start(1h);
  ASSERT_TRUE(eventually([&] { return t.rig.client->face_state() == FaceState::Live; }));
  ASSERT_EQ(srv.hellos().size(), 1u);
  EXPECT_EQ(srv.hellos()[0],
            (json{{"type", "hello"}, {"ticket", "tk"}, {"lang", "pt"}, {"codec", "jpeg"}, {"fps", 25}}));

  // The translated sentence: its voice is held for the video.
  face::FaceClient& c = *t.rig.client;
  {
    std::lock_guard lock(c.mu);
    face::end_newest_face_lane(c.sync);
    face::open_face_lane(c.sync);
    face::push_lane_voice(c.sync, FaceRig::pcm(320, 7), c.now());
  }
  face::flush_face_lanes(c);
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return !s.binary_frames().empty(); }));
  auto vf = srv.binary_frames()[0];
  ASSERT_EQ(vf.size(), 8u + 640u);
  EXPECT_EQ(std::vector<std::uint8_t>(vf.begin(), vf.begin() + 8),
            (std::vector<std::uint8_t>{'V', 'F', 0, 1, 0, 0, 0, 0}));

  // The first frame comes 250 ms after the voice: the voice is released at
  // 1000 + 600, each frame shown at that time plus its offset.
  t.rig.at(1250);
  send_frames = true;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(t.mu);
    return t.shown.size() >= 3;
  }));
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) {
    for (auto& j : s.texts())
      if (j.value("type", "") == "ping") return true;
    return false;
  }));
  auto texts = srv.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), json{{"type", "lane_start"}, {"seq", 1}}), texts.end());
  {
    std::lock_guard lock(t.mu);
    ASSERT_EQ(t.shown.size(), 3u);
    EXPECT_EQ(t.shown[0].first, 1600);
    EXPECT_EQ(t.shown[1].first, 1680);
    EXPECT_EQ(t.shown[2].first, 1640);
    EXPECT_EQ(t.shown[0].second, *vcam::decode_jpeg_frame(red));
    EXPECT_EQ(t.shown[2].second, *vcam::decode_jpeg_frame(green));
  }
  EXPECT_EQ(audio::queued_samples(*t.rig.voice), 0u);
  t.rig.at(1600);
  ASSERT_TRUE(eventually([&] { return audio::queued_samples(*t.rig.voice) == 320u; }));
  EXPECT_EQ(c.face_video(), face::FaceVideo::Ok);
  t.finish();
}

// How each end of an attempt is waited out, and what the face shows meanwhile.
// Every wait here would last hours: the stop must end it at once.
TEST(FaceLink, EachEndOfAnAttemptHasItsWaitAndState) {
  FakeTranslationServer srv;
  struct Case {
    const char* name;
    std::optional<FaceSessionOutcome> session;  // none: Ready to the server
    ConnectionScript script;
    std::uint64_t pause;
    FaceState state;
  } cases[] = {
      {"renderer starting", FaceSessionOutcome::starting(17), {}, 17, FaceState::Starting},
      {"session refused", FaceSessionOutcome::refused("no_plan"), {}, 60, FaceState::Error},
      {"session failed", FaceSessionOutcome::failed("network"), {}, 1, FaceState::Starting},
      {"busy at hello", std::nullopt, scripts::answer_hello_with({{"type", "error"}, {"code", "busy"}}), 30,
       FaceState::Busy},
      {"error without code at hello", std::nullopt, scripts::answer_hello_with({{"type", "error"}}), 60,
       FaceState::Error},
      {"quota at hello", std::nullopt, scripts::answer_hello_with({{"type", "error"}, {"code", "quota"}}), 60,
       FaceState::Error},
      {"closed before ready", std::nullopt, scripts::close_before_ready(), 1, FaceState::Starting},
      {"not JSON before ready", std::nullopt,
       [](ServerConnection& c) {
         c.read_hello();
         c.send_text("{");
         c.read(5s);
       },
       1, FaceState::Starting},
      {"live, a message error goes on, quota ends", std::nullopt,
       [](ServerConnection& c) {
         c.read_hello();
         c.send_json({{"type", "ready"}});
         c.send_json({{"type", "error"}, {"code", "error"}, {"message", "x"}});
         c.send_json({{"type", "error"}, {"code", "quota"}});
         read_until_closed(c);
       },
       60, FaceState::Error},
      {"live, then busy", std::nullopt,
       [](ServerConnection& c) {
         c.read_hello();
         c.send_json({{"type", "ready"}});
         c.send_json({{"type", "error"}, {"code", "busy"}});
         read_until_closed(c);
       },
       30, FaceState::Busy},
      {"live, then dropped", std::nullopt,
       [](ServerConnection& c) {
         c.read_hello();
         c.send_json({{"type", "ready"}});
         c.close();
       },
       1, FaceState::Live},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script) srv.on_connection(c.script);
    TaskRig t;
    t.requests.outcomes.push_back(c.session ? *c.session : FaceSessionOutcome::ready(srv.url(), "tk"));
    t.start(1h);
    ASSERT_TRUE(eventually([&] { return t.pause_count() == 1; }));
    {
      std::lock_guard lock(t.mu);
      EXPECT_EQ(t.pauses[0], (std::pair<std::uint64_t, FaceState>{c.pause, c.state}));
    }
    t.finish();
    EXPECT_EQ(t.pause_count(), 1u);
  }
  // A session whose address nobody serves.
  TaskRig t;
  srv.stop();
  t.requests.outcomes.push_back(FaceSessionOutcome::ready(srv.url(), "tk"));
  t.start(1h);
  ASSERT_TRUE(eventually([&] { return t.pause_count() == 1; }));
  EXPECT_EQ(t.pauses[0].first, 1u);
  t.finish();
}

// The face server's messages nest a level or two. Text nested past the bound
// is not read: a first message so is no "ready" (the attempt ends as one with
// nothing usable), a live one is dropped (a quota in it ends nothing); text at
// the bound is read.
TEST(FaceLink, MessagesNestedPastTheBoundAreNotRead) {
  // The message with a member "x" whose arrays take the text to `levels` levels.
  auto nested = [](const json& m, int levels) {
    std::string text = m.dump();
    text.pop_back();
    return text + R"(,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const json ready = {{"type", "ready"}};
  const json quota = {{"type", "error"}, {"code", "quota"}};
  auto first = [&](int levels) -> ConnectionScript {
    return [&, levels](ServerConnection& c) {
      c.read_hello();
      c.send_text(nested(ready, levels));
      c.close();
    };
  };
  auto live = [&](int levels) -> ConnectionScript {
    return [&, levels](ServerConnection& c) {
      c.read_hello();
      c.send_json(ready);
      c.send_text(nested(quota, levels));
      c.close();
    };
  };
  FakeTranslationServer srv;
  struct Case {
    const char* name;
    ConnectionScript script;
    std::uint64_t pause;
    FaceState state;
  } cases[] = {
      {"ready at the bound goes live", first(kMaxJsonDepth), 1, FaceState::Live},
      {"ready past the bound is no ready", first(kMaxJsonDepth + 1), 1, FaceState::Starting},
      {"ready far past the bound is no ready", first(100000), 1, FaceState::Starting},
      {"quota at the bound ends the link", live(kMaxJsonDepth), 60, FaceState::Error},
      {"quota past the bound is dropped", live(kMaxJsonDepth + 1), 1, FaceState::Live},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.on_connection(c.script);
    TaskRig t;
    t.requests.outcomes.push_back(FaceSessionOutcome::ready(srv.url(), "tk"));
    t.start(1h);
    ASSERT_TRUE(eventually([&] { return t.pause_count() == 1; }));
    {
      std::lock_guard lock(t.mu);
      EXPECT_EQ(t.pauses[0], (std::pair<std::uint64_t, FaceState>{c.pause, c.state}));
    }
    t.finish();
  }
}

TEST(FaceLink, BackOffDoublesAndStartsAgainAfterALiveLink) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    c.close();
  });
  TaskRig t;
  for (int i = 0; i < 3; ++i) t.requests.outcomes.push_back(FaceSessionOutcome::failed("network"));
  t.requests.outcomes.push_back(FaceSessionOutcome::ready(srv.url(), "tk"));
  for (int i = 0; i < 6; ++i) t.requests.outcomes.push_back(FaceSessionOutcome::failed("network"));
  t.start(0ms);
  ASSERT_TRUE(eventually([&] { return t.pause_count() == 10; }));
  std::vector<std::uint64_t> waits;
  {
    std::lock_guard lock(t.mu);
    for (auto& p : t.pauses) waits.push_back(p.first);
  }
  EXPECT_EQ(waits, (std::vector<std::uint64_t>{1, 2, 4, 1, 2, 4, 8, 16, 30, 30}));
  t.finish();
  std::lock_guard lock(t.requests.mu);
  for (auto& a : t.requests.asked) EXPECT_EQ(a, kTarget);
}

// A task that was replaced keeps running for a while: none of what it reports
// after the newer one started reaches the record.
TEST(FaceLink, AReplacedTaskCannotReportAfterTheNewerOne) {
  FakeTranslationServer srv;
  TaskRig older;  // its request hangs until it is stopped
  older.start(1h);
  ASSERT_TRUE(eventually([&] { return older.rig.client->face_state() == FaceState::Starting; }));

  // The newer task on the same record goes live.
  auto newer_stop = runtime::new_flag();
  ScriptedRequests requests;
  requests.outcomes.push_back(FaceSessionOutcome::ready(srv.url(), "tk"));
  auto env = older.env(1h);
  env.request = requests.fn();
  auto newer = face::face_client_run(kTarget, env, newer_stop, older.rig.client, older.rig.client->next_task());
  ASSERT_TRUE(eventually([&] { return older.rig.client->face_state() == FaceState::Live; }));

  // Only now does the older task end, with its "off".
  older.stop->set();
  ASSERT_TRUE(older.task.wait_until(runtime::Clock::now() + 10s));
  EXPECT_EQ(older.rig.client->face_state(), FaceState::Live);
  EXPECT_TRUE(older.rig.client->active);
  EXPECT_EQ(older.rig.last_report().first, FaceState::Live);

  newer_stop->set();
  ASSERT_TRUE(newer.wait_until(runtime::Clock::now() + 10s));
  EXPECT_EQ(older.rig.client->face_state(), FaceState::Off);
}

namespace {

std::vector<std::int64_t> ping_times(const FakeTranslationServer& srv) {
  std::vector<std::int64_t> t;
  for (auto& j : srv.texts())
    if (j.value("type", "") == "ping") t.push_back(j.value("t", std::int64_t{-1}));
  return t;
}

}  // namespace

// The connect and ready limits on the link's clock: nothing at a millisecond
// before, a dropped link at the limit, then the face stays "starting", the
// back-off wait begins at 1 s and a new session is asked for. A stop while the
// limit runs ends the task at once, with nothing dropped.
TEST(FaceLinkLimits, ConnectAndReadyLimitsEndTheAttempt) {
  FakeTranslationServer stalling({.stall_before_upgrade = true});
  FakeTranslationServer silent;
  silent.on_connection(scripts::stall_after_hello());
  struct Case {
    const char* name;
    FakeTranslationServer& server;
    std::chrono::milliseconds limit;
    const char* reason;
  } cases[] = {
      {"the upgrade is never answered", stalling, 10s, "connect timeout"},
      {"the hello is never answered", silent, 60s, "no ready"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    TaskRig t;
    t.hand = std::make_shared<HandClock>(t.rig);
    t.requests.outcomes.push_back(FaceSessionOutcome::ready(c.server.url(), "tk"));
    t.start(0ms);
    ASSERT_TRUE(eventually([&] { return t.hand->waiting_until(c.limit); }));
    t.hand->to(c.limit - 1ms);
    ASSERT_TRUE(eventually([&] { return t.hand->waiting_until(c.limit); }));
    EXPECT_EQ(t.pause_count(), 0u);
    EXPECT_EQ(t.rig.client->face_state(), FaceState::Starting);

    t.hand->to(c.limit);
    ASSERT_TRUE(eventually([&] { return t.pause_count() == 1; }));
    {
      std::lock_guard lock(t.mu);
      EXPECT_EQ(t.pauses[0], (std::pair<std::uint64_t, FaceState>{1, FaceState::Starting}));
    }
    EXPECT_TRUE(log.has(fmt::format("[face] link dropped ({}); again in 1 s", c.reason)));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(t.requests.mu);
      return t.requests.asked.size() == 2;
    }));
    EXPECT_EQ(t.rig.client->face_state(), FaceState::Starting);
    t.finish();

    TaskRig stopped;
    stopped.hand = std::make_shared<HandClock>(stopped.rig);
    stopped.requests.outcomes.push_back(FaceSessionOutcome::ready(c.server.url(), "tk"));
    stopped.start(0ms);
    ASSERT_TRUE(eventually([&] { return stopped.hand->waiting_until(c.limit); }));
    stopped.finish();
    EXPECT_EQ(stopped.pause_count(), 0u);
  }
  EXPECT_EQ(stalling.connections(), 0);
  EXPECT_EQ(silent.hellos().size(), 2u);
}

// Pings go out on the link's clock as soon as it is live and every 5 s after,
// with the camera clock's time; pings missed while the clock jumped make one
// ping, not a burst, and the next comes 5 s later. A server that answers none
// of them keeps the link live.
TEST(FaceLinkLimits, PingsEveryFiveSecondsWhetherAnsweredOrNot) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    while (!c.stopping())
      if (auto m = c.read(1s); m && m->closed()) return;
  });
  TaskRig t;
  t.hand = std::make_shared<HandClock>(t.rig);
  t.requests.outcomes.push_back(FaceSessionOutcome::ready(srv.url(), "tk"));
  t.start(1h);
  ASSERT_TRUE(eventually([&] { return t.rig.client->face_state() == FaceState::Live; }));
  ASSERT_TRUE(srv.wait_until([](const FakeTranslationServer& s) { return ping_times(s).size() == 1; }));

  struct Step {
    std::chrono::milliseconds at;
    std::vector<std::int64_t> pings;   // every ping the server has had by then
    std::chrono::milliseconds next{};  // when nothing was due: the next ping's time
  } steps[] = {
      {4999ms, {0}, 5000ms},
      {5000ms, {0, 5000}},
      {17000ms, {0, 5000, 17000}},
      {21999ms, {0, 5000, 17000}, 22000ms},
      {22000ms, {0, 5000, 17000, 22000}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    t.hand->to(s.at);
    if (s.next.count() > 0) ASSERT_TRUE(eventually([&] { return t.hand->waiting_until(s.next); }));
    else
      ASSERT_TRUE(
          srv.wait_until([&](const FakeTranslationServer& v) { return ping_times(v).size() == s.pings.size(); }));
    EXPECT_EQ(ping_times(srv), s.pings);
  }
  EXPECT_EQ(t.rig.client->face_state(), FaceState::Live);
  EXPECT_EQ(t.pause_count(), 0u);
  EXPECT_EQ(srv.connections(), 1);
  t.finish();
}

// A server that hangs while live (reads nothing, answers no WebSocket ping) is
// lost at the socket layer's idle limit, which ends the link like any drop: the
// face shows "live" through the 1 s wait, then a new session is asked for.
TEST(FaceLinkLimits, AServerThatHangsIsDroppedAtTheIdleLimit) {
  FakeTranslationServer srv;
  srv.on_connection([](ServerConnection& c) {
    c.read_hello();
    c.send_json({{"type", "ready"}});
    c.go_silent();
    while (c.sleep(1s)) {}
  });
  TaskRig t;
  t.idle = 300ms;
  t.requests.outcomes.push_back(FaceSessionOutcome::ready(srv.url(), "tk"));
  t.start(0ms);
  ASSERT_TRUE(eventually([&] { return t.pause_count() == 1; }));
  {
    std::lock_guard lock(t.mu);
    EXPECT_EQ(t.pauses[0], (std::pair<std::uint64_t, FaceState>{1, FaceState::Live}));
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(t.requests.mu);
    return t.requests.asked.size() == 2;
  }));
  t.finish();
}
