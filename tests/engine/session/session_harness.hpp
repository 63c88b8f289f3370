/*
 * Gives a test the far ends of the channels a lane uses, so it can feed captured audio in and read
 * events out. A test adjusts the fields of the lane, spawns the session on it and then queries the
 * harness. The readers move waiting events into one history and filter that, so asking for logs
 * does not lose statuses. That history has no lock, so one thread at a time may use the readers;
 * the clock is locked because the session and the test both touch it.
 */
#pragma once
// A lane wired to loopback peers, for the session tests: its capture sender,
// player queue, event receiver and stop flag, plus a clock that does not wait.
#include "engine/session/session.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::test {

// Sleeps return at once and move the clock on by the time asked for.
class FakeSessionClock final : public session::SessionClock {
 public:
  runtime::Clock::time_point now() override {
    std::lock_guard lock(mu_);
    return base_ + offset_;
  }
  // The stop flags are not looked at: there is no wait for them to cut short.
  runtime::awaitable<void> sleep(std::chrono::seconds d, std::vector<runtime::FlagPtr> stops) override {
    std::function<void(int)> hook;
    int n;
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(static_cast<int>(d.count()));
      offset_ += d;
      n = static_cast<int>(sleeps_.size());
      hook = on_sleep_;
    }
    // The hook runs on a copy and outside the lock, since it may call advance(), which takes the
    // same mutex.
    if (hook) hook(n);
    co_return;
  }
  void advance(std::chrono::seconds d) {
    std::lock_guard lock(mu_);
    offset_ += d;
  }
  std::vector<int> sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // Called after each sleep with the number of sleeps so far.
  void on_sleep(std::function<void(int)> f) {
    std::lock_guard lock(mu_);
    on_sleep_ = std::move(f);
  }

 private:
  std::mutex mu_;
  // Read once, so time stands still except for sleeps and advance().
  runtime::Clock::time_point base_ = runtime::Clock::now();
  runtime::Clock::duration offset_{};
  std::vector<int> sleeps_;
  std::function<void(int)> on_sleep_;
};

struct LaneHarness {
  std::shared_ptr<session::LaneConfig> lane = std::make_shared<session::LaneConfig>();
  audio::LaneSender capture;
  audio::EventReceiver events_rx;
  std::shared_ptr<FakeSessionClock> clock = std::make_shared<FakeSessionClock>();
  std::vector<audio::EngineEvent> seen;

  explicit LaneHarness(std::string url, std::string name = "out") {
    auto [etx, erx] = audio::event_channel();
    events_rx = std::move(erx);
    lane->events = etx;
    auto [ctx, crx] = audio::lane_channel();
    capture = std::move(ctx);
    lane->capture = std::move(crx);
    lane->name = std::move(name);
    lane->server_url = std::move(url);
    lane->hello = {{"type", "hello"}, {"speaks", "pt"}, {"hears", "en"}, {"v", 1}};
    lane->player = audio::new_playback_queue();
    lane->stop = runtime::new_flag();
    lane->clock = clock;
  }

  // Takes only what is already waiting and never blocks.
  void drain() {
    while (auto e = events_rx.try_recv()) seen.push_back(std::move(*e));
  }
  std::vector<audio::SessionStatus> statuses() {
    drain();
    std::vector<audio::SessionStatus> out;
    for (auto& e : seen)
      if (auto* s = std::get_if<audio::ev::Session>(&e)) out.push_back(s->status);
    return out;
  }
  std::vector<std::string> logs() {
    drain();
    std::vector<std::string> out;
    for (auto& e : seen)
      if (auto* l = std::get_if<audio::ev::Log>(&e)) out.push_back(l->text);
    return out;
  }
  std::vector<json> server_events() {
    drain();
    std::vector<json> out;
    for (auto& e : seen)
      if (auto* v = std::get_if<audio::ev::Event>(&e)) out.push_back(v->event);
    return out;
  }
  std::vector<audio::ev::SessionEnded> ended() {
    drain();
    std::vector<audio::ev::SessionEnded> out;
    for (auto& e : seen)
      if (auto* v = std::get_if<audio::ev::SessionEnded>(&e)) out.push_back(*v);
    return out;
  }
  // Searches the whole history, so a state that has since passed still counts.
  bool has_state(audio::SessionStatus::State s) {
    for (auto& st : statuses())
      if (st.state == s) return true;
    return false;
  }
  // One value fills the chunk, so a test can tell frames apart by their first sample.
  void send_chunk(std::int16_t value, std::size_t n = 320) {
    audio::AudioChunk c(n, value);
    capture.try_send(c);
  }
};

}  // namespace velmora::test
