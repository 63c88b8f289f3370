#pragma once
// Coroutine side of the run time, on Asio (header-heavy: include it only where
// tasks are written). Tasks are C++20 coroutines returning awaitable<T>,
// spawned on the process-wide io_context. Every wait here can race several
// arms (a channel, the stop flag, a task, a deadline) without losing an item:
// arms are checked, then watched with the versions seen at the check.
#include "base/runtime/channel.hpp"
#include "base/runtime/flag.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/task.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <initializer_list>
#include <optional>
#include <vector>

namespace velmora::runtime {

namespace asio = boost::asio;
template <class T>
using awaitable = asio::awaitable<T>;

// The io_context that the run-time workers run (started on first use).
asio::io_context& io();
inline asio::any_io_executor executor() { return io().get_executor(); }
// True on the run time's worker thread. There is only the one, so code running
// there runs alone among the run time's handlers, those of every strand on it
// included: it may touch what a strand guards without hopping onto it.
inline bool on_worker() { return io().get_executor().running_in_this_thread(); }

namespace detail {
// Suspends until a signal of `points` moves past the version seen or the
// deadline passes; true when woken by a signal.
awaitable<bool> wait_signals(std::vector<std::pair<Signal*, std::uint64_t>>& seen,
                             std::optional<Clock::time_point> deadline);
}  // namespace detail

// Builds the arm list of a race.
//
// g++ 12 destroys some temporaries of a co_await expression twice (brace
// lists, closures, by-value arguments of class type passed to the awaited
// coroutine). Coroutines here therefore take class-type arguments by
// reference, and callers name their values first:
//   auto a = arms(rx.wait_point(), stop.wait_point());
//   int i = co_await race(a);
// Write new coroutines the same way.
template <class... W>
std::vector<WaitPoint> arms(W... w) {
  std::vector<WaitPoint> v;
  v.reserve(sizeof...(W));
  (v.push_back(std::move(w)), ...);
  return v;
}

// Waits until one of the arms is ready; its index, or -1 when the deadline
// passed first. Arms that are ready at once win in list order.
inline awaitable<int> race(std::vector<WaitPoint>& arms, std::optional<Clock::time_point> deadline = std::nullopt) {
  for (;;) {
    std::vector<std::pair<Signal*, std::uint64_t>> seen;
    seen.reserve(arms.size());
    for (std::size_t i = 0; i < arms.size(); ++i) {
      std::lock_guard lock(arms[i].signal->mutex());
      if (arms[i].ready_locked()) co_return static_cast<int>(i);
      seen.emplace_back(arms[i].signal, arms[i].signal->version());
    }
    if (deadline && Clock::now() >= *deadline) co_return -1;
    co_await detail::wait_signals(seen, deadline);
  }
}

inline awaitable<void> sleep_until(Clock::time_point tp) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer t(ex, tp);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}
template <class Rep, class Period>
awaitable<void> sleep_for(std::chrono::duration<Rep, Period> d) {
  co_await sleep_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
}

// Sleeps, but wakes early when the flag turns true; answers the flag.
template <class Rep, class Period>
awaitable<bool> sleep_or(Flag& stop, std::chrono::duration<Rep, Period> d) {
  auto a = arms(stop.wait_point());
  co_await race(a, Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
  co_return stop.is_set();
}

inline awaitable<void> wait(Flag& f) {
  auto a = arms(f.wait_point());
  co_await race(a);
}

// The next item; nothing once the channel has ended.
template <class T>
awaitable<std::optional<T>> recv(Receiver<T>& rx) {
  for (;;) {
    if (auto v = rx.try_recv()) co_return v;
    if (rx.status() == RecvStatus::Closed) co_return std::nullopt;
    auto a = arms(rx.wait_point());
    co_await race(a);
  }
}

// The next item, unless the flag turns true first (or the channel ended or the
// deadline passed): then nothing. An item that arrives is never lost.
template <class T>
awaitable<std::optional<T>> recv_or(Receiver<T>& rx, Flag& stop,
                                    std::optional<Clock::time_point> deadline = std::nullopt) {
  for (;;) {
    if (auto v = rx.try_recv()) co_return v;
    if (rx.status() == RecvStatus::Closed || stop.is_set()) co_return std::nullopt;
    auto a = arms(rx.wait_point(), stop.wait_point());
    int i = co_await race(a, deadline);
    if (i < 0) co_return std::nullopt;
  }
}

// Waits for a task to settle; false when the deadline passed first.
inline awaitable<bool> join(Task& t, std::optional<Clock::time_point> deadline = std::nullopt) {
  if (!t) co_return true;
  auto a = arms(t.wait_point());
  int i = co_await race(a, deadline);
  co_return i == 0;
}

// Runs a copy of `f` on the blocking pool and awaits its result (or the
// failure text). Name the callable first: auto job = [..] {..}; co_await blocking(job);
template <class F, class R = std::invoke_result_t<F&>>
awaitable<std::expected<R, std::string>> blocking(F& f) {
  auto rx = spawn_blocking(f);
  auto v = co_await recv(rx);
  if (!v) co_return std::unexpected(std::string("task was cancelled"));
  co_return std::move(*v);
}

// Spawns a task on the run time. The body may take a Task& (its own handle)
// to watch its abort flag. An exception that ends the body is caught here, logged
// and kept as the task's failure; it never reaches another task.
template <class F>
Task spawn(F body) {
  auto st = std::make_shared<TaskState>();
  Task self(st);
  auto wrapper = [](F body, Task self) -> awaitable<void> {
    std::optional<std::string> fail;
    try {
      if constexpr (std::is_invocable_v<F, Task&>) co_await body(self);
      else co_await body();
    } catch (const std::exception& e) {
      fail = std::string("task panicked: ") + e.what();
    } catch (...) {
      fail = std::string("task panicked");
    }
    self.state()->finish(std::move(fail));
  };
  asio::co_spawn(executor(), wrapper(std::move(body), self), asio::detached);
  return self;
}

}  // namespace velmora::runtime
