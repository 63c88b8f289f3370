#include "base/runtime/async.hpp"
#include "base/runtime/thread.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using namespace velmora::runtime;
using namespace std::chrono_literals;
using velmora::test::eventually;

namespace {

// Runs a coroutine on the run time and blocks the test until it ends.
template <class F>
void run_task(F f) {
  auto t = spawn(std::move(f));
  ASSERT_TRUE(t.wait_until(Clock::now() + 20s));
  ASSERT_FALSE(t.failure().has_value()) << *t.failure();
}

}  // namespace

TEST(Channel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
  auto [tx, rx] = unbounded_channel<int>();
  std::vector<int> got;
  {
    auto tx2 = tx;
    auto t = spawn_thread("vt-test-send", [tx2]() mutable {
      for (int i = 0; i < 1000; ++i) tx2.send(i);
    });
    ASSERT_TRUE(t.has_value());
    t->join();
  }
  tx.reset();
  run_task([&]() -> awaitable<void> {
    while (auto v = co_await recv(rx)) got.push_back(*v);
  });
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
  EXPECT_EQ(rx.status(), RecvStatus::Closed);
}

TEST(Channel, BoundedRefusesWhenFullAndSendFailsAfterReceiverGone) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.try_send(2));
  EXPECT_EQ(tx.try_send_ex(3), SendError::Full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(tx.try_send(3));
  rx.close();
  EXPECT_EQ(tx.try_send_ex(4), SendError::Closed);
  EXPECT_TRUE(tx.is_closed());
}

// A task that must not drop waits for room; a sender that may neither wait nor
// lose goes past the bound.
TEST(Channel, ATaskWaitsForRoomWhileForcedItemsGoPastTheBound) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_TRUE(tx.force_send(2));
  EXPECT_TRUE(tx.force_send(3));
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_FALSE(tx.has_room());

  // What the task did, read by this thread while it runs.
  std::atomic<int> sent{0};
  std::atomic<bool> waited{false};
  auto t = spawn([&]() -> awaitable<void> {
    for (int v = 4; v <= 5; ++v) {
      while (!tx.has_room()) {
        waited = true;
        auto a = arms(tx.room_point());
        co_await race(a);
      }
      tx.try_send(v);
      ++sent;
    }
  });
  // Room comes only once the receiver has taken the channel below its bound:
  // the task finds none and waits, having sent nothing.
  ASSERT_TRUE(eventually([&] { return waited.load() || sent.load() > 0; }));
  EXPECT_EQ(sent.load(), 0);
  EXPECT_EQ(rx.size(), 3u);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  ASSERT_TRUE(eventually([&] { return rx.size() == 2; }));
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_EQ(rx.try_recv(), 4);
  ASSERT_TRUE(t.wait_until(Clock::now() + 10s));
  EXPECT_EQ(rx.try_recv(), 5);
  EXPECT_EQ(sent.load(), 2);

  // A receiver that is gone is room too: the send then fails at once.
  rx.close();
  EXPECT_TRUE(tx.has_room());
  EXPECT_FALSE(tx.force_send(6));
}

TEST(Channel, ReceiverWokenAcrossThreads) {
  auto [tx, rx] = unbounded_channel<std::string>();
  std::string got;
  auto t = spawn([&]() -> awaitable<void> {
    auto v = co_await recv(rx);
    if (v) got = *v;
  });
  std::this_thread::sleep_for(20ms);
  tx.send("hello");
  ASSERT_TRUE(t.wait_until(Clock::now() + 10s));
  EXPECT_EQ(got, "hello");
}

TEST(Oneshot, ValueOrNothingWhenSenderDropped) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_TRUE(tx.send(7));
  EXPECT_FALSE(tx.send(8));
  EXPECT_EQ(rx.recv_blocking(), 7);
  EXPECT_EQ(rx.recv_blocking(), std::nullopt);

  auto [tx2, rx2] = oneshot<int>();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx2.recv_blocking(), std::nullopt);
}

TEST(Race, StopFlagWinsWithoutLosingAQueuedItem) {
  auto [tx, rx] = unbounded_channel<int>();
  auto stop = new_flag();
  std::vector<int> got;
  bool stopped = false;
  auto t = spawn([&]() -> awaitable<void> {
    for (;;) {
      auto v = co_await recv_or(rx, *stop);
      if (!v) break;
      got.push_back(*v);
    }
    stopped = stop->is_set();
  });
  for (int i = 0; i < 50; ++i) tx.send(i);
  // Every item sent before the stop is seen before the task notices the stop.
  while (rx.size() > 0) std::this_thread::sleep_for(1ms);
  stop->set();
  ASSERT_TRUE(t.wait_until(Clock::now() + 10s));
  EXPECT_TRUE(stopped);
  EXPECT_EQ(got.size(), 50u);
}

TEST(Race, DeadlineAndReadyArms) {
  auto a = new_flag();
  auto b = new_flag();
  int first = -2, second = -2, third = -2;
  run_task([&]() -> awaitable<void> {
    auto l1 = arms(a->wait_point(), b->wait_point());
    first = co_await race(l1, Clock::now() + 30ms);
    b->set();
    auto l2 = arms(a->wait_point(), b->wait_point());
    second = co_await race(l2);
    a->set();
    auto l3 = arms(a->wait_point(), b->wait_point());
    third = co_await race(l3);
  });
  EXPECT_EQ(first, -1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(third, 0);
}

// Deadlines share one queue: waits ended by their signal leave entries behind
// (more than the queue tidies at), a far deadline arms before nearer ones, and
// every timed-out wait still ends at its own deadline, not before it.
TEST(Race, DeadlinesOfManyWaitsEndEachInTurn) {
  auto never = new_flag();
  std::atomic<int> woken{0};
  run_task([&]() -> awaitable<void> {
    for (int i = 0; i < 600; ++i) {
      auto go = new_flag();
      go->set();
      auto a = arms(go->wait_point(), never->wait_point());
      if (co_await race(a, Clock::now() + 1h) == 0) ++woken;
    }
  });
  EXPECT_EQ(woken.load(), 600);

  struct Outcome {
    int arm = -2;
    bool early = false;
  };
  constexpr int kWaits = 24;
  std::vector<Outcome> out(kWaits);
  std::vector<Task> tasks;
  const auto start = Clock::now();
  for (int i = 0; i < kWaits; ++i) {
    const auto deadline = start + std::chrono::milliseconds(5 * (kWaits - i));
    tasks.push_back(spawn([&, i, deadline]() -> awaitable<void> {
      auto a = arms(never->wait_point());
      out[i].arm = co_await race(a, deadline);
      out[i].early = Clock::now() < deadline;
    }));
  }
  // One long wait the signal ends while the others time out around it.
  auto late = new_flag();
  int late_arm = -2;
  auto long_wait = spawn([&]() -> awaitable<void> {
    auto a = arms(late->wait_point());
    late_arm = co_await race(a, Clock::now() + 1h);
  });
  for (auto& t : tasks) ASSERT_TRUE(t.wait_until(Clock::now() + 20s));
  late->set();
  ASSERT_TRUE(long_wait.wait_until(Clock::now() + 20s));
  EXPECT_EQ(late_arm, 0);
  for (int i = 0; i < kWaits; ++i) {
    EXPECT_EQ(out[i].arm, -1) << i;
    EXPECT_FALSE(out[i].early) << i;
  }
}

TEST(Task, JoinWithDeadlineAndAbort) {
  auto never = new_flag();
  auto slow = spawn([never]() -> awaitable<void> { co_await wait(*never); });
  bool in_time = true;
  run_task([&]() -> awaitable<void> { in_time = co_await join(slow, Clock::now() + 30ms); });
  EXPECT_FALSE(in_time);
  EXPECT_FALSE(slow.is_settled());

  // Abort releases waiters at once, and a body that races its abort flag ends.
  auto cooperative = spawn([](Task& self) -> awaitable<void> { co_await wait(self.abort_flag()); });
  cooperative.abort();
  EXPECT_TRUE(cooperative.wait_until(Clock::now() + 10s));
  for (int i = 0; i < 1000 && !cooperative.is_finished(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(cooperative.is_finished());
  EXPECT_EQ(cooperative.failure(), std::nullopt) << "a body that ended is not reported as cancelled";
  never->set();
  EXPECT_TRUE(slow.wait_until(Clock::now() + 10s));
}

TEST(Task, ExceptionBecomesFailureText) {
  auto t = spawn([]() -> awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(t.wait_until(Clock::now() + 10s));
  EXPECT_EQ(t.failure(), std::string("task panicked: boom"));
}

TEST(Blocking, ResultsAndFailuresAndNoDeadlockBetweenWaitingJobs) {
  std::expected<int, std::string> r1, r2;
  run_task([&]() -> awaitable<void> {
    auto good = [] { return 41 + 1; };
    r1 = co_await blocking(good);
    auto bad = []() -> int { throw std::runtime_error("bad"); };
    r2 = co_await blocking(bad);
  });
  EXPECT_EQ(r1, 42);
  EXPECT_EQ(r2, std::unexpected(std::string("task panicked: bad")));

  // Jobs that wait for one another: the pool grows instead of starving.
  constexpr int kJobs = 12;
  auto gate = new_flag();
  std::atomic<int> arrived{0};
  std::vector<OneshotReceiver<std::expected<void, std::string>>> rxs;
  for (int i = 0; i < kJobs; ++i) {
    rxs.push_back(spawn_blocking([&, gate] {
      if (++arrived == kJobs) gate->set();
      gate->wait();
    }));
  }
  for (auto& rx : rxs) EXPECT_TRUE(rx.recv_blocking().has_value());
}

TEST(Thread, NamedAndPanicCaught) {
  std::string name;
  auto t = spawn_thread("vt-a-very-long-thread-name", [&] { name = current_thread_name(); });
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->join());
  EXPECT_EQ(name, "vt-a-very-long-");
  auto p = spawn_thread("vt-panic", [] { throw std::runtime_error("x"); });
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->join());
}

TEST(Thread, StackAsked) {
  std::size_t stack = 0;
  auto t = spawn_thread(
      "vt-deep",
      [&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      },
      8u << 20);
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_GE(stack, 8u << 20);
}

// A job blocked past the exit's deadline is named, stays owned, and is joined
// by a later pass once it comes back.
TEST(Thread, BackgroundJobsJoinedWhenTheyEnd) {
  auto gate = new_flag();
  ASSERT_TRUE(spawn_background("vt-blocked", [gate] { gate->wait_until(Clock::now() + 60s); }).has_value());
  EXPECT_EQ(join_background_until(Clock::now()), std::vector<std::string>{"vt-blocked"});
  EXPECT_EQ(background_jobs(), 1u);
  gate->set();
  EXPECT_TRUE(join_background_until(Clock::now() + 20s).empty());
  EXPECT_EQ(background_jobs(), 0u);
}

TEST(Flag, BlockingWaitAndTimeout) {
  auto f = new_flag();
  EXPECT_FALSE(f->wait_for(10ms));
  auto t = spawn_thread("vt-setter", [f] {
    std::this_thread::sleep_for(5ms);
    f->set();
  });
  EXPECT_TRUE(f->wait_for(10s));
  t->join();
}
