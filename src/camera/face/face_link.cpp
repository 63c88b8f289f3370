/*
 * Runs the face client's reconnect loop: client_loop asks for a session on the blocking pool,
 * run_link connects, says hello and waits for "ready", and live_loop then moves lane items out and
 * video frames in until the link ends. Each stage reports its end as a value, a FaceSessionOutcome
 * or a LinkEnd, and client_loop alone turns that into a face state and a wait before the next
 * attempt. The stages share one Run, whose stop flag each wait also watches. Changes to the client
 * go through as_task with the run's task number, so a replaced task cannot disturb its successor.
 */
#include "camera/face/face_link.hpp"
#include "base/common/json_bounds.hpp"

#include "base/common/json.hpp"
#include "base/runtime/async.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace velmora::face {

namespace {

using json = nlohmann::json;

// A number of the "ready" answer (integer or floating point) as a double; none
// when missing, not a number or not finite.
std::optional<double> finite_number(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The clamp comes before the cast because converting a double outside the range of uint32 is
// undefined. With a limit of 5000, 612.9 gives 612, -5 gives 0 and 9000 gives 5000; a missing or
// non-numeric member gives the fallback.
std::uint32_t clamped_ms(const json& j, const char* key, double fallback, double max) {
  const double v = std::clamp(finite_number(j, key).value_or(fallback), 0.0, max);
  return static_cast<std::uint32_t>(v);
}

// Reads four bytes, highest first: 00 00 01 02 gives 258. Each shifted byte is widened to unsigned
// first, since a plain byte would become a signed int and 0x80 shifted by 24 would not fit it. The
// caller must have checked that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A member of the wrong type counts as missing, so odd server input gives the fallback instead of
// a JSON type exception.
std::string text_of(const json& j, const char* key, const char* fallback) {
  if (j.is_object()) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Everything one task needs, shared by its frames (a coroutine may resume on
// another worker thread).
struct Run {
  FaceTarget target;
  FaceTaskEnv env;
  runtime::FlagPtr stop;
  std::shared_ptr<FaceClient> client;
  std::uint64_t task = 0;
  // Used only to pick the input that live_loop looks at first in a round.
  std::minstd_rand rng{std::random_device{}()};

  void set_state(FaceState s) {
    client->as_task(task, [&] { client->set_face_state(s); });
  }
};

LinkEnd dropped(std::string reason, bool live) { return {LinkEnd::Kind::Dropped, std::move(reason), live}; }

// The server's text while live: nothing, or how the link ends.
std::optional<LinkEnd> on_live_text(const std::string& text) {
  // Text that does not parse becomes null, which has no type, so it is ignored and the link goes
  // on.
  const json doc = parse_bounded(text).value_or(nullptr);
  const std::string type = text_of(doc, "type", "");
  if (type == "video_state") {
    if (text_of(doc, "state", "") == "busy") spdlog::warn("[face] vt-face has no render for this sentence");
  } else if (type == "stats") {
    spdlog::info("[face] stats {}", doc.dump());
  } else if (type == "error") {
    const std::string code = text_of(doc, "code", "error");
    if (code == "busy") return LinkEnd{LinkEnd::Kind::Busy, {}, false};
    // A missing code also reads as "error". With a message text it is only a warning and the link
    // stays up; without one it ends the link as refused, as does any other code except "busy".
    if (code == "error") {
      if (doc.contains("message") && doc["message"].is_string()) {
        spdlog::warn("[face] {}", doc["message"].get<std::string>());
        return std::nullopt;
      }
      return LinkEnd{LinkEnd::Kind::Refused, "error", false};
    }
    return LinkEnd{LinkEnd::Kind::Refused, code, false};
  }
  return std::nullopt;
}

// Works in three steps: the client decides under as_task, the picture is decoded outside it, and
// the result is shown under as_task again. The second check matters because the task may have been
// replaced during the decoding. The picture is a view into `bytes`, so it must be decoded before
// the caller lets the frame go.
void on_video(Run& run, std::span<const std::uint8_t> bytes) {
  auto v = parse_video_frame(bytes);
  if (!v) return;
  FrameDecision d;
  if (!run.client->as_task(run.task, [&] { d = face_frame(*run.client, v->number, v->offset_ms); })) return;
  // Frames that lip sync turns away are never decoded.
  if (!d.show) return;
  auto frame = run.env.decode ? run.env.decode(v->jpeg) : vcam::decode_jpeg_frame(v->jpeg);
  if (!frame) return;
  run.client->as_task(run.task, [&] { run.client->show_frame(std::move(*frame), d.at_ms); });
}

// The time after a tick that was due at `due` fired at `now`.
runtime::Clock::time_point next_interval(runtime::Clock::time_point due, runtime::Clock::time_point now,
                                         std::chrono::milliseconds period) {
  // A missed tick postpones the following ones instead of bursting to catch up.
  due += period;
  // With a period of 10 ms, a tick due at 100 that fires at 103 is next due at 110. If it fires at
  // 125, then 110 has already passed and the next is due at 135.
  return due <= now ? now + period : due;
}

// Each round handles at most one input and then starts over; the loop sleeps only after a round in
// which all five had nothing to do. Ends reported as dropped from here carry was_live true, which
// lets client_loop restart its back-off.
runtime::awaitable<LinkEnd> live_loop(Run& run, net::WsConnection& ws, runtime::Receiver<FaceMessage>& out) {
  auto& in = ws.incoming();
  LinkClock& clock = *run.env.clock;
  // Both timers start as due, so the first tick and the first ping go out without waiting a full
  // period.
  auto next_tick = clock.now();
  auto next_ping = next_tick;
  for (;;) {
    bool handled = false;
    // The five inputs are looked at from a random first one each round, so
    // none starves the others.
    const int first = static_cast<int>(run.rng() % 5);
    // The order wraps around: a first value of 3 looks at 3, 4, 0, 1, 2. It stops at the first
    // input that had work.
    for (int k = 0; k < 5 && !handled; ++k) {
      switch ((first + k) % 5) {
        case 0: {
          if (auto m = out.try_recv()) {
            handled = true;
            std::expected<void, std::string> r;
            if (m->binary) {
              std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(m->data.data()),
                                                  m->data.size());
              r = co_await ws.send_binary(bytes);
            } else {
              r = co_await ws.send_text(m->data);
            }
            if (!r) co_return dropped(fmt::format("send: {}", r.error()), true);
          } else if (out.status() == runtime::RecvStatus::Closed && !run.stop->is_set()) {
            // Reached when the queue has nothing left and its sending side is gone. If the stop is
            // set as well, this case is passed over so that the stop check can report Stopped
            // instead.
            co_return dropped("closed", true);
          }
          break;
        }
        case 1: {
          auto f = in.try_recv();
          if (!f) {
            // The status is looked at only after try_recv came back empty, so an empty queue that
            // is still open is just passed over.
            if (in.status() == runtime::RecvStatus::Closed) co_return dropped("closed by vt-face", true);
            break;
          }
          handled = true;
          switch (f->kind) {
            case net::WsFrame::Kind::Closed: co_return dropped("closed by vt-face", true);
            case net::WsFrame::Kind::Error: co_return dropped(f->data, true);
            case net::WsFrame::Kind::Text:
              if (auto end = on_live_text(f->data)) co_return *end;
              break;
            case net::WsFrame::Kind::Binary:
              on_video(run, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(f->data.data()),
                                                          f->data.size()));
              break;
          }
          break;
        }
        case 2:
          if (const auto now = clock.now(); now >= next_tick) {
            handled = true;
            next_tick = next_interval(next_tick, now, run.env.tick);
            run.client->as_task(run.task, [&] { face_tick(*run.client); });
          }
          break;
        case 3:
          if (const auto now = clock.now(); now >= next_ping) {
            handled = true;
            next_ping = next_interval(next_ping, now, run.env.ping);
            // A ping that cannot be sent leaves the link to its other checks.
            std::string ping = fmt::format(R"({{"type":"ping","t":{}}})", run.client->now());
            co_await ws.send_text(std::move(ping));
          }
          break;
        case 4:
          // Looked at only when its turn comes in the round, so one other input may still be
          // handled before a stop takes effect.
          if (run.stop->is_set()) co_return LinkEnd{LinkEnd::Kind::Stopped, {}, false};
          break;
      }
    }
    if (handled) continue;
    // The result of the race is not needed: whichever arm or timer woke the loop, the next round
    // looks at all inputs again. The earlier of the two timers sets the deadline.
    auto a = runtime::arms(out.wait_point(), in.wait_point(), run.stop->wait_point());
    const auto due = std::min(next_tick, next_ping);
    co_await clock.race(a, due);
  }
}

// Sets `expired` once the clock reaches `at`, unless `done` is set first.
runtime::awaitable<void> expire_at(std::shared_ptr<LinkClock> clock, runtime::Clock::time_point at,
                                   runtime::FlagPtr done, runtime::FlagPtr expired) {
  // A negative result means the time was reached; index 0 means `done` was set, and the helper
  // then ends without touching `expired`.
  auto a = runtime::arms(done->wait_point());
  if (co_await clock->race(a, at) < 0) expired->set();
}

// Takes one link from connect to close. Ends before "ready" are reported with was_live false, so
// repeated failures to get that far keep lengthening the back-off.
runtime::awaitable<LinkEnd> run_link(Run& run, const std::string& ws_url, const std::string& ticket) {
  // The connect limit runs on the link's clock: when it passes, the attempt is
  // stopped like by the task's own stop, and told apart afterwards.
  auto connected = runtime::new_flag();
  auto expired = runtime::new_flag();
  {
    auto clock = run.env.clock;
    const auto at = clock->now() + run.env.connect_wait;
    // The helper gets its own shared pointers, so it may still be finishing after this link has
    // ended.
    runtime::spawn([clock, at, connected, expired] { return expire_at(clock, at, connected, expired); });
  }
  std::vector<runtime::FlagPtr> stops{run.stop, expired};
  auto conn = co_await net::ws_connect(ws_url, run.env.ws, stops);
  // Set whether or not the attempt succeeded, so the helper ends now rather than at the limit.
  connected->set();
  if (!conn) {
    const auto& e = conn.error();
    // The task's own stop is checked first, since both flags break off the attempt in the same
    // way. A default LinkEnd means Stopped.
    if (run.stop->is_set()) co_return LinkEnd{};
    if (e.timeout || expired->is_set()) co_return dropped("connect timeout", false);
    if (e.stopped) co_return LinkEnd{};
    co_return dropped(fmt::format("connect: {}", e.message), false);
  }
  std::unique_ptr<net::WsConnection> ws = std::move(*conn);

  const json hello = {{"type", "hello"}, {"ticket", ticket}, {"lang", run.target.lang}, {"codec", "jpeg"}, {"fps", 25}};
  std::string hello_text = hello.dump();
  auto sent = co_await ws->send_text(std::move(hello_text));
  if (!sent) {
    co_await ws->close();
    co_return dropped("hello", false);
  }

  // The first answer: "ready" or an error.
  auto& in = ws->incoming();
  // Fixed once before the loop, so skipped frames and early wake-ups do not extend the wait.
  const auto deadline = run.env.clock->now() + run.env.ready_wait;
  json ready;
  for (;;) {
    if (run.stop->is_set()) {
      co_await ws->close();
      co_return LinkEnd{};
    }
    auto f = in.try_recv();
    if (!f) {
      if (in.status() == runtime::RecvStatus::Closed) co_return dropped("no ready", false);
      auto a = runtime::arms(in.wait_point(), run.stop->wait_point());
      if (co_await run.env.clock->race(a, deadline) < 0) {
        co_await ws->close();
        co_return dropped("no ready", false);
      }
      continue;
    }
    // Binary frames ahead of the first text are skipped, as no video can be shown before go_live.
    if (f->kind == net::WsFrame::Kind::Binary) continue;
    if (f->kind != net::WsFrame::Kind::Text) co_return dropped("no ready", false);
    auto parsed = parse_bounded(f->data);
    if (!parsed) {
      spdlog::warn("[face] vt-face's first message dropped: {}", parsed.error());
      co_await ws->close();
      co_return dropped("no ready", false);
    }
    json m = std::move(*parsed);
    if (text_of(m, "type", "") == "ready") {
      ready = std::move(m);
      break;
    }
    // Any parsed text other than "ready" ends the attempt, whatever its type. Without a code it is
    // reported as refused with "error".
    const std::string code = text_of(m, "code", "error");
    co_await ws->close();
    if (code == "busy") co_return LinkEnd{LinkEnd::Kind::Busy, {}, false};
    co_return LinkEnd{LinkEnd::Kind::Refused, code, false};
  }

  std::string engine;
  const FaceReady figures = parse_ready(ready, &engine);
  spdlog::info("[face] live (offset {} ms, lat {} ms, engine {})", figures.offset_ms, figures.lat_ms, engine);
  auto [tx, rx] = runtime::unbounded_channel<FaceMessage>();
  // The sending end moves into the sink, which the client then holds; live_loop drains the
  // receiving end. This lets the client hand over items without touching the socket itself.
  FaceItemSink sink = [tx = std::move(tx)](std::vector<FaceLaneItem>&& items) mutable {
    for (const auto& i : items) tx.try_send(lane_item_message(i));
  };
  if (!run.client->as_task(run.task, [&] { run.client->go_live(figures, std::move(sink)); })) {
    // A newer task owns the record already.
    co_await ws->close();
    co_return LinkEnd{};
  }
  LinkEnd end = co_await live_loop(run, *ws, rx);
  // Done before the close, which may suspend, so the client stops being live as soon as the loop
  // has ended.
  run.client->as_task(run.task, [&] { run.client->end_live(); });
  co_await ws->close();
  co_return end;
}

// The request on the blocking pool, raced with the stop: a stop abandons it.
runtime::awaitable<std::optional<FaceSessionOutcome>> ask_session(Run& run) {
  // The request gets copies rather than a reference to the run, because it may still be working on
  // its thread after a stop has made this coroutine return.
  auto request = run.env.request;
  auto target = run.target;
  auto stop = run.stop;
  auto rx =
      runtime::spawn_blocking([request, target, stop] { return request(target, [stop] { return stop->is_set(); }); });
  for (;;) {
    // Checked ahead of the answer, so a stop wins even when the answer has already arrived.
    if (run.stop->is_set()) co_return std::nullopt;
    if (auto v = rx.try_recv()) {
      // An empty result from the pool, like a channel closed without one, counts as a network
      // failure and is retried with the back-off.
      if (*v) co_return std::move(**v);
      co_return FaceSessionOutcome::failed("network");
    }
    if (rx.status() == runtime::RecvStatus::Closed) co_return FaceSessionOutcome::failed("network");
    auto a = runtime::arms(rx.wait_point(), run.stop->wait_point());
    co_await runtime::race(a);
  }
}

// Holding the shared pointer as a parameter keeps the run alive in this coroutine's frame, so the
// references passed on to the other stages stay valid across suspensions.
runtime::awaitable<void> client_loop(std::shared_ptr<Run> run_ptr) {
  Run& run = *run_ptr;
  // In seconds, and shared by failed requests and dropped links: repeated failures wait 1, 2, 4,
  // 8, 16, then 30 each time. The Starting, Refused and Busy cases use their own delays and leave
  // it unchanged.
  std::uint64_t backoff = 1;
  while (!run.stop->is_set()) {
    run.set_state(FaceState::Starting);
    auto outcome = co_await ask_session(run);
    if (!outcome) break;
    std::uint64_t delay = 0;
    switch (outcome->kind) {
      case FaceSessionOutcome::Kind::Starting: delay = outcome->retry_after_s; break;
      case FaceSessionOutcome::Kind::Refused:
        spdlog::warn("[face] session refused: {}", outcome->reason);
        run.set_state(FaceState::Error);
        delay = 60;
        break;
      case FaceSessionOutcome::Kind::Failed:
        spdlog::warn("[face] session ask: {}; again in {} s", outcome->reason, backoff);
        delay = backoff;
        backoff = std::min<std::uint64_t>(2 * backoff, 30);
        break;
      case FaceSessionOutcome::Kind::Ready: {
        LinkEnd end = co_await run_link(run, outcome->ws_url, outcome->ticket);
        // Leaves only the switch; the stop check after it is what ends the loop.
        if (end.kind == LinkEnd::Kind::Stopped) break;
        if (end.kind == LinkEnd::Kind::Busy) {
          run.set_state(FaceState::Busy);
          delay = 30;
        } else if (end.kind == LinkEnd::Kind::Refused) {
          spdlog::warn("[face] vt-face refused: {}", end.reason);
          run.set_state(FaceState::Error);
          delay = 60;
        } else {
          // A link that went live starts the back-off afresh.
          if (end.was_live) backoff = 1;
          // With the back-off at 8, a link that never went live waits 8 s and the next failure 16
          // s; one that was live waits 1 s and the next failure 2 s.
          delay = backoff;
          backoff = std::min<std::uint64_t>(2 * delay, 30);
          spdlog::warn("[face] link dropped ({}); again in {} s", end.reason, delay);
        }
        break;
      }
    }
    // Checked before on_pause, so no wait is announced that will not take place.
    if (run.stop->is_set()) break;
    if (run.env.on_pause) run.env.on_pause(delay);
    // The delay counts in units of env.second: with that set to 10 ms, a delay of 30 lasts 300 ms,
    // while on_pause is still told 30.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(run.env.second * delay);
    if (co_await runtime::sleep_or(*run.stop, wait)) break;
  }
  // All ways out of the loop pass here. Under as_task, so an old task that ends late does not
  // switch off the state of a newer one.
  run.client->as_task(run.task, [&] {
    run.client->end_live();
    run.client->set_face_state(FaceState::Off);
  });
}

class SteadyLinkClock final : public LinkClock {
 public:
  runtime::Clock::time_point now() override { return runtime::Clock::now(); }
  runtime::awaitable<int> race(std::vector<runtime::WaitPoint>& arms, runtime::Clock::time_point at) override {
    const std::optional<runtime::Clock::time_point> deadline = at;
    co_return co_await runtime::race(arms, deadline);
  }
};

}  // namespace

// One clock is shared by all callers, which works because it holds no state of its own.
std::shared_ptr<LinkClock> steady_link_clock() {
  static auto clock = std::make_shared<SteadyLinkClock>();
  return clock;
}

// Whole numbers are read as integers instead of through a double, which would lose exactness above
// 2^53. The type checks come before each read, so a malformed answer yields defaults rather than
// an exception.
FaceReady parse_ready(const json& ready, std::string* engine) {
  FaceReady r;
  if (ready.is_object() && ready.contains("offset_ms") && ready["offset_ms"].is_number_integer()) {
    const auto& v = ready["offset_ms"];
    if (v.is_number_unsigned()) {
      // Unsigned values can exceed the signed range; these are capped at its maximum instead of
      // wrapping to a negative offset.
      const auto u = v.get<std::uint64_t>();
      r.offset_ms = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                        ? std::numeric_limits<std::int64_t>::max()
                        : static_cast<std::int64_t>(u);
    } else {
      r.offset_ms = v.get<std::int64_t>();
    }
  } else if (auto d = finite_number(ready, "offset_ms")) {
    const double rounded = std::round(*d);  // halves away from zero
    // As a double this constant is 2^63, one more than the largest int64, so the test must be >=
    // to keep the cast below within range. Ordinary values just round: -2.5 gives -3.
    if (rounded >= 9223372036854775807.0) r.offset_ms = std::numeric_limits<std::int64_t>::max();
    else if (rounded <= -9223372036854775808.0) r.offset_ms = std::numeric_limits<std::int64_t>::min();
    else r.offset_ms = static_cast<std::int64_t>(rounded);
  }
  r.lat_ms = clamped_ms(ready, "lat_ms", 600, 5000);
  // The limit equals the default, so the server can shorten this wait but not lengthen it.
  r.max_wait_ms = clamped_ms(ready, "max_wait_ms", 600, 600);
  if (engine) *engine = text_of(ready, "engine", "");
  return r;
}

std::optional<VideoFrame> parse_video_frame(std::span<const std::uint8_t> bytes) {
  // Numbers sit at bytes 2 to 5 and 6 to 9, bytes 10 to 13 are not read, and the picture starts at
  // 14. The minimum of 15 thus guarantees at least one picture byte. The returned view borrows
  // from `bytes` and is valid only as long as they are.
  if (bytes.size() < 15 || bytes[0] != 'V' || bytes[1] != 'V') return std::nullopt;
  return VideoFrame{be32(bytes.data() + 2), be32(bytes.data() + 6), bytes.subspan(14)};
}

runtime::Task face_client_run(FaceTarget target, FaceTaskEnv env, runtime::FlagPtr stop,
                              std::shared_ptr<FaceClient> client, std::uint64_t task) {
  auto run = std::make_shared<Run>();
  run->target = std::move(target);
  run->env = std::move(env);
  run->stop = std::move(stop);
  run->client = std::move(client);
  run->task = task;
  // Not a coroutine itself: the run goes into client_loop's own frame.
  return runtime::spawn([run] { return client_loop(run); });
}

}  // namespace velmora::face
