// What the shell does with its windows: events to their pages, making them,
// the run and the exit. It lives beside the windows so that shell.cpp (page
// replies, the main-thread queue, the web context and the page scheme) stays
// below them and never calls in here.
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/common/view_event.hpp"
#include "base/log/logfile.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace velmora::shell {

void Shell::emit(std::string_view event, const ojson& payload) {
  if (!valid_event_name(event)) {
    spdlog::warn("event name refused: {}", event);
    return;
  }
  broadcast(impl_->dispatch_script(event, payload));
}

void Shell::emit_all(const std::vector<ViewEvent>& events) {
  std::string script;
  for (const auto& e : events) {
    if (!valid_event_name(e.event)) {
      spdlog::warn("event name refused: {}", e.event);
      continue;
    }
    // Each event is written on its own: one that cannot be (a text that is
    // not UTF-8) costs itself alone, never the rest of the delivery.
    try {
      script += impl_->dispatch_script(e.event, e.payload);
    } catch (const std::exception& ex) {
      spdlog::warn("event {} left out of a delivery to the views: {}", e.event, ex.what());
    }
  }
  if (!script.empty()) broadcast(std::move(script), impl_->deliveries_in_flight);
}

bool Shell::views_busy() const { return impl_->deliveries_in_flight->load() > 0; }

namespace {

// A counted delivery on its way to the main thread: it counts as one the
// views have not run until the main thread has handed it to them (or dropped
// it), so a main thread that is busy holds the next one back as a slow page does.
struct PostedDelivery {
  explicit PostedDelivery(std::shared_ptr<std::atomic<int>> n) : in_flight(std::move(n)) { in_flight->fetch_add(1); }
  ~PostedDelivery() { in_flight->fetch_sub(1); }
  PostedDelivery(const PostedDelivery&) = delete;
  PostedDelivery& operator=(const PostedDelivery&) = delete;
  std::shared_ptr<std::atomic<int>> in_flight;
};

}  // namespace

void Shell::broadcast(std::string script, std::shared_ptr<std::atomic<int>> in_flight) {
  auto posted = in_flight ? std::make_shared<PostedDelivery>(in_flight) : nullptr;
  auto send = [this, script = std::move(script), in_flight = std::move(in_flight), posted = std::move(posted)] {
    for (auto* w : windows()) {
      if (w->config().remote) continue;
      if (in_flight) w->eval_counted(script, in_flight);
      else w->eval(script);
    }
  };
  if (on_main_thread()) send();
  else run_on_main(std::move(send));
}

void Shell::emit_to(std::string_view label, std::string_view event, const ojson& payload) {
  (void)try_emit_to(label, event, payload);
}

std::expected<void, std::string> Shell::try_emit_to(std::string_view label, std::string_view event,
                                                    const ojson& payload) {
  if (!valid_event_name(event)) return std::unexpected("invalid event name: " + std::string(event));
  std::string script = impl_->dispatch_script(event, payload);
  auto send = [this, l = std::string(label), script = std::move(script)]() -> bool {
    Window* w = window(l);
    if (!w || w->config().remote) return false;
    w->eval(script);
    return true;
  };
  bool sent = true;
  if (on_main_thread()) sent = send();
  else run_on_main([send] { send(); });
  if (!sent) return std::unexpected("window not found: " + std::string(label));
  return {};
}

std::expected<Window*, std::string> Shell::create_window(const WindowConfig& cfg) {
  if (!impl_->gtk_ready) return std::unexpected("the display is not open");
  if (window(cfg.label)) return std::unexpected("a window with the label `" + cfg.label + "` already exists");
  return impl_->build_window(cfg);
}

std::expected<int, std::string> Shell::run() {
  if (!init_gtk()) return std::unexpected("cannot open the display");
  for (const auto& cfg : config_.windows) {
    if (!cfg.create) continue;
    auto w = create_window(cfg);
    if (!w) return std::unexpected(w.error());
  }
  if (setup) {
    auto r = setup(*this);
    if (!r) return std::unexpected(r.error());
  }
  impl_->running = true;
  if (!impl_->exiting) gtk_main();
  impl_->running = false;
  RunEvent ev{RunEvent::Kind::Exit, impl_->exit_code};
  if (on_run_event) on_run_event(ev);
  if (impl_->exit_code == kRestartExitCode) {
    std::vector<char*> argv;
    for (auto& a : start_args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The new image starts a log of its own: what this one held back goes first.
    flush_log();
    execv("/proc/self/exe", argv.data());
    spdlog::error("restart failed: {}", std::strerror(errno));
    return 1;
  }
  return impl_->exit_code;
}

void Shell::request_exit(int code) {
  run_on_main([this, code] { impl_->exit_requested(code); });
}

void Shell::request_restart() { request_exit(kRestartExitCode); }

void Shell::Impl::exit_requested(std::optional<int> code) {
  if (exiting) return;
  RunEvent ev{RunEvent::Kind::ExitRequested, code};
  if (self->on_run_event) self->on_run_event(ev);
  if (ev.prevent && code != kRestartExitCode) return;
  exiting = true;
  exit_code = code.value_or(0);
  // The windows close without asking anyone; the loop ends.
  for (auto* w : self->windows()) w->destroy();
  if (running) gtk_main_quit();
}

}  // namespace velmora::shell
