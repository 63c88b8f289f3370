#include "app/lifecycle.hpp"

#include "app/focus.hpp"
#include "app/log.hpp"
#include "app/state.hpp"
#include "audio/devices/changes.hpp"
#include "audio/sound_server/sys.hpp"
#include "audio/virtual_devices/keeper.hpp"
#include "base/log/logfile.hpp"
#include "base/runtime/async.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/thread.hpp"
#include "camera/vcam/shared.hpp"
#include "desktop/overlay/captions.hpp"
#include "desktop/overlay/click_through.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"
#include "desktop/windows/geometry.hpp"
#include "engine/agent_view/agent_view.hpp"
#include "engine/call_ducking/call_ducking.hpp"
#include "engine/engine.hpp"
#include "soundcheck/audio_tests/device_checks.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

namespace velmora::app {

namespace {

// The exit brings the engine's run down within this (the watchdog allows 3 s
// after a signal; the device removal comes after this).
constexpr std::chrono::milliseconds kEngineExitLimit{2000};

const char* signal_name(int s) {
  switch (s) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

// Set by a signal's quit once it has removed the virtual devices, for the
// exit that follows the loop.
std::atomic<bool>& devices_removed_by_signal() {
  static std::atomic<bool> removed{false};
  return removed;
}

void ignore_further(std::shared_ptr<boost::asio::signal_set> signals) {
  signals->async_wait([signals](const boost::system::error_code& ec, int) {
    if (!ec) ignore_further(signals);
  });
}

}  // namespace

void on_run_event(shell::Shell& app, shell::RunEvent& ev) {
  if (ev.kind == shell::RunEvent::Kind::ExitRequested) {
    if (!ev.code && !quit_requested().load()) {
      ev.prevent = true;  // the last window closed: the application stays in the tray
      return;
    }
    // The run ends here, in order, while the application it reports to still exists.
    engine::stop_engine_for_exit(app, kEngineExitLimit);
    agent_view::join_agent_view_threads(app);
    call_ducking::stop_duck_worker_and_wait();
    // Tells the camera's producer to end when the camera was ever used; never
    // creates the camera's record and does not wait.
    vcam::stop_vcam();
    return;
  }
  if (ev.kind == shell::RunEvent::Kind::Exit) {
    audio::stop_watching_devices(app);
    stop_window_threads();
    audio_tests::close_live_probe();
    // A signal's quit removed them before it asked the loop to end: once is
    // enough (a second pass found nothing to do and said again what it kept).
    if (!devices_removed_by_signal().exchange(false)) remove_virtual_devices_at_exit();
    join_background_jobs_at_exit();
  }
}

void on_window_event(shell::Shell& app, shell::Window& w, shell::WindowEvent& ev) {
  using K = shell::WindowEvent::Kind;
  const std::string& label = w.label();
  switch (ev.kind) {
    case K::CloseRequested: {
      if (quit_requested().load()) return;  // the exit closes every window
      ev.prevent_close = true;
      if (label == "meeting") {
        if (auto* bar = app.window("main")) bar->show();
        (void)emit_to_window(app, "main", "vt://meeting-close");
        return;
      }
      if (label == "agenda" || label == "sala") windows::save_window_geometry(app, label);
      w.hide();
      return;
    }
    case K::Moved:
    case K::Resized: {
      if (label == "captions") {
        std::uint64_t g = captions_move_generation().fetch_add(1) + 1;
        (void)runtime::spawn_background("captions-free", [&app, g] { overlay::save_captions_free_bounds(app, g); });
        return;
      }
      // Only the user's drag gives the bar a place of its own: the window
      // manager placing it as it is shown is no choice of the user's.
      if (ev.kind != K::Moved || label != "main" || !ev.by_user || bar_docked().load()) return;
      const std::pair<int, int> p{ev.x, ev.y};
      {
        auto& m = last_program_move();
        std::lock_guard lock(m.mu);
        if (m.at_ms) {
          auto e = steady_now_ms() - *m.at_ms;
          if (e < 300 || (m.position == p && e < 2000)) return;
        }
      }
      int width = 0;
      if (auto s = w.outer_size()) width = s->first;
      bool save = false;
      {
        auto bm = bar_move_state(app);
        std::lock_guard lock(bm->mu);
        auto now = steady_now_ms();
        std::int64_t t = bm->time_ms.value_or(0);
        if (!bm->time_ms || now - t >= 400) {
          t = now;
          save = true;
        }
        bm->time_ms = t;
        bm->x = p.first;
        bm->y = p.second;
        bm->width = static_cast<std::uint32_t>(width);
      }
      if (save) windows::save_bar_point(app, p.first, p.second, p.first + width / 2, p.second);
      return;
    }
    case K::Focused: {
      if (ev.focused || label != "main" || bar_docked().load()) return;
      std::optional<std::int64_t> t;
      int x = 0, y = 0;
      std::uint32_t width = 0;
      {
        auto bm = bar_move_state(app);
        std::lock_guard lock(bm->mu);
        t = bm->time_ms;
        x = bm->x;
        y = bm->y;
        width = bm->width;
      }
      auto q = w.outer_position();
      if (!q) return;
      if (t && q->first == x && q->second == y) windows::save_bar_point(app, x, y, x + static_cast<int>(width / 2), y);
      return;
    }
    default: return;
  }
}

void start_window_threads(shell::Shell& app) {
  if (auto r = windows::start_dock_thread(app); !r) log()->error("thread: vt-dock: {}", r.error());
  overlay::spawn_click_through(app);
}

void stop_window_threads() { windows::stop_dock_thread(); }

void start_exit_watchdog() {
  // The one thread nobody joins: it exists to end the process when the orderly
  // exit hangs, so it must outlive everything else. Either the exit finishes
  // first and the process ends under it, or it ends the process itself. Its
  // handle is kept in a record that is never destroyed, for the life of the
  // process; a second signal finds it started.
  static std::once_flag once;
  std::call_once(once, [] {
    static auto* watchdog = new runtime::NamedThread();
    auto t = runtime::spawn_thread("vt-exit-watch", [] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      // The hung exit may be holding the log's locks: what it held back is
      // written without them.
      write_held_log_lines();
      ::_exit(0);
    });
    if (t) *watchdog = std::move(*t);
    else log()->warn("exit watchdog: {}", t.error());
  });
}

namespace {

struct DeviceLife {
  std::mutex mu;  // guards `creating`, `keeper` and `closed`
  runtime::NamedThread creating;
  // Makes the devices again whenever they go (the sound server started anew),
  // from the first creation on until the exit removes them.
  std::unique_ptr<virtual_devices::DeviceKeeper> keeper;
  bool closed = false;
  std::mutex removing;  // one removal at a time: the signal's and the exit's
};

DeviceLife& device_life() {
  static auto* d = new DeviceLife();  // lives to the end: the exit path may run late
  return *d;
}

// The application a signal asks to exit; the signal may come before it exists.
struct SignalTarget {
  std::mutex mu;
  shell::Shell* app = nullptr;
  bool exit_pending = false;
};

SignalTarget& signal_target() {
  static auto* t = new SignalTarget();
  return *t;
}

// The engine's run of the attached application, brought down (bounded). The
// lock keeps the application from going while its run is stopped.
void stop_engine_on_signal() {
  auto& t = signal_target();
  std::lock_guard lock(t.mu);
  if (t.app) engine::stop_engine_for_exit(*t.app, kEngineExitLimit);
}

void request_exit_on_signal() {
  auto& t = signal_target();
  std::lock_guard lock(t.mu);
  if (t.app) t.app->request_exit(0);
  else t.exit_pending = true;
}

}  // namespace

void start_virtual_device_creation() {
  auto& d = device_life();
  std::lock_guard lock(d.mu);
  if (d.closed || d.creating.joinable()) return;
  // A crash from here on still removes the devices: the handler runs this very
  // executable's removal mode in a child of its own.
  set_crash_cleanup({"/proc/self/exe", std::string(kRemoveVirtualDevicesOption)});
  auto t = runtime::spawn_thread("vt-vdev-create", [] {
    if (auto r = sound_server::create_virtual_devices(); !r)
      log()->warn("[audio] virtual mic not created: {}", r.error());
    auto& life = device_life();
    std::lock_guard held(life.mu);
    if (!life.closed)
      life.keeper = std::make_unique<virtual_devices::DeviceKeeper>(
          pulse::client(), [] { return sound_server::create_virtual_devices(); });
  });
  if (t) d.creating = std::move(*t);
  else log()->warn("[audio] virtual mic not created: thread: {}", t.error());
}

void remove_virtual_devices_at_exit() {
  // A creation waiting for another process's change lock gives up: the joins
  // below never wait on another process.
  sound_server::abandon_device_creation();
  auto& d = device_life();
  std::lock_guard removing(d.removing);
  runtime::NamedThread creating;
  {
    std::lock_guard lock(d.mu);
    d.closed = true;
    creating = std::move(d.creating);
  }
  if (creating.joinable()) creating.join();
  // The keeper goes first: it would make the devices again right after.
  std::unique_ptr<virtual_devices::DeviceKeeper> keeper;
  {
    std::lock_guard lock(d.mu);
    keeper = std::move(d.keeper);
  }
  keeper.reset();
  set_crash_cleanup({});
  try {
    sound_server::remove_virtual_devices();
  } catch (...) {}
}

void join_background_jobs_at_exit() {
  // Short jobs (a saved position, a check, a timer) end well inside this; a
  // job still blocked in a device call is left to end with the process, so a
  // hung device never holds the exit up.
  for (const auto& name : runtime::join_background_until(std::chrono::steady_clock::now() + std::chrono::seconds(1)))
    log()->warn("exit: background job '{}' still running; it ends with the process", name);
}

void attach_signal_task(shell::Shell* app) {
  auto& t = signal_target();
  std::lock_guard lock(t.mu);
  t.app = app;
  if (app && t.exit_pending) {
    t.exit_pending = false;
    app->request_exit(0);
  }
}

void start_signal_task() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto signals = std::make_shared<boost::asio::signal_set>(runtime::io());
    boost::system::error_code e1, e2, e3;
    signals->add(SIGTERM, e1);
    signals->add(SIGINT, e2);
    signals->add(SIGHUP, e3);
    if (e1 || e2 || e3) {
      log()->warn("[audio] cannot listen to SIGTERM/SIGINT/SIGHUP: the virtual mic is only removed on Sair");
      boost::system::error_code ignored;
      signals->clear(ignored);
      return;
    }
    signals->async_wait([signals](const boost::system::error_code& ec, int sig) {
      if (ec) return;
      log()->info("{}: removing the virtual mic and quitting", signal_name(sig));
      runtime::post_blocking([signals] {
        // The run comes down before its devices go: an audio thread that still
        // runs would open them again (and a session would go on reporting).
        stop_engine_on_signal();
        remove_virtual_devices_at_exit();
        devices_removed_by_signal().store(true);
        quit_requested().exchange(true);
        start_exit_watchdog();
        request_exit_on_signal();
        // Later signals change nothing: the listeners stay installed and ignore them.
        runtime::post([signals] { ignore_further(signals); });
      });
    });
  });
}

}  // namespace velmora::app
