#pragma once
// Window work of this module runs on the GTK main thread: at once when the
// caller is there, else posted and awaited. A waiter gives up (none) once the
// application quits or its own stop flag is set, because the main loop may
// never run the closure then; the posted closure owns what it needs.
#include "appstate/state.hpp"
#include "shell/shell.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora::overlay {

template <class F>
auto main_wait(shell::Shell& app, F fn, const std::atomic<bool>* stop = nullptr)
    -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (app.on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto fut = promise->get_future();
  app.run_on_main([promise, fn = std::move(fn)]() mutable {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (app::quit_requested().load() || (stop && stop->load())) return std::nullopt;
  }
  try {
    return fut.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmora::overlay
