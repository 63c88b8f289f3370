#pragma once
// The process-wide run time, as code without Asio sees it: one named worker
// thread ("vt-rt-0") that runs the application's tasks, and a separate blocking pool for
// work that waits (device I/O, child processes, engine start and stop, file
// writes). Coroutine tasks are spawned through base/runtime/async.hpp.
#include "base/runtime/channel.hpp"

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace velmora::runtime {

// Runs the closure on the run-time worker soon. The worker must not block.
void post(std::move_only_function<void()> fn);

// Runs the closure on the blocking pool. The pool grows while every thread is
// busy (a start may wait seconds for a device while a stop joins another
// thread) and idle threads end after a while.
void post_blocking(std::move_only_function<void()> fn);

// Number of threads the blocking pool holds now (busy or idle).
std::size_t blocking_pool_threads();

// Runs `f` on the blocking pool; the receiver gets its result, or the text of
// the exception that ended it ("task panicked: ..."), which never crosses into
// the waiter as an exception.
template <class F, class R = std::invoke_result_t<F>>
OneshotReceiver<std::expected<R, std::string>> spawn_blocking(F f) {
  auto [tx, rx] = oneshot<std::expected<R, std::string>>();
  post_blocking([f = std::move(f), tx = std::move(tx)]() mutable {
    std::expected<R, std::string> out = std::unexpected(std::string("task panicked"));
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        out = std::expected<R, std::string>();
      } else {
        out = f();
      }
    } catch (const std::exception& e) {
      out = std::unexpected(std::string("task panicked: ") + e.what());
    } catch (...) {}
    tx.send(std::move(out));
  });
  return std::move(rx);
}

}  // namespace velmora::runtime
