#pragma once
// Window reads and moves happen on the GTK main thread. The bar and dock logic
// also runs on the dock thread and in the dispatcher, so every entry point
// funnels its window work through on_main: run at once on the main thread,
// else posted and awaited.
#include "storage/appstate/state.hpp"
#include "desktop/shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::windows {

// Set while the window layer's threads are being stopped (stop_dock_thread):
// waits for the main thread give up, since the main loop may be the one stopping them.
std::atomic<bool>& windows_stopping();

// Runs fn on the main thread and returns its result. From another thread the
// call waits for the answer, but gives up (none) once the application quits or
// the window threads stop: the main loop may never run the closure then. The
// closure is kept alive by the posted task, so it must own what it uses
// (capture by value; the shell outlives the main loop).
template <class F>
auto on_main(shell::Shell& shell, F fn) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "return a value from main-thread closures");
  if (shell.on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto fut = promise->get_future();
  shell.run_on_main([promise, fn = std::move(fn)]() mutable {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (app::quit_requested().load() || windows_stopping().load()) return std::nullopt;
  }
  try {
    return fut.get();
  } catch (...) {
    return std::nullopt;  // a failed window operation counts as one that gave no answer
  }
}

}  // namespace velmora::windows
