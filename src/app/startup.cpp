#include "app/startup.hpp"

#include "app/deep_links.hpp"
#include "app/dispatcher.hpp"
#include "app/focus.hpp"
#include "app/lifecycle.hpp"
#include "app/log.hpp"
#include "app/state.hpp"
#include "app/window_configs.hpp"
#include "app/wiring.hpp"
#include "audio/devices/changes.hpp"
#include "base/common/paths.hpp"
#include "base/log/logfile.hpp"
#include "base/runtime/async.hpp"
#include "base/runtime/runtime.hpp"
#include "base/runtime/thread.hpp"
#include "camera/vcam/setup.hpp"
#include "desktop/meeting/state.hpp"
#include "desktop/overlay/phase.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "desktop/tray/menu.hpp"
#include "desktop/tray/tray.hpp"
#include "desktop/windows/bar.hpp"
#include "desktop/windows/dock.hpp"
#include "engine/call_ducking/call_ducking.hpp"
#include "engine/engine.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"
#include "storage/vault/vault.hpp"
#include "updater/updater.hpp"
#include "velmora/build_config.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmora::app {

namespace {

const unsigned char kWindowIcon[] = {
#include "velmora/window_icon.inc"
};

// Builds the context on a thread with a deep stack and waits for it.
shell::AppConfig build_context_on_big_stack() {
  struct Job {
    shell::AppConfig out;
    bool ok = false;
  } job;
  auto t = runtime::spawn_thread(
      "vt-context",
      [&job] {
        try {
          job.out = build_context();
          job.ok = true;
        } catch (...) {}
      },
      8u * 1024u * 1024u);
  if (!t) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  t->join();
  if (!job.ok) {
    std::fprintf(stderr, "the build-time application context failed during its creation\n");
    std::exit(101);
  }
  return std::move(job.out);
}

// Re-installs the tray icon every 4 seconds when the tray asks for it.
void reapply_tray_icon_loop(shell::Shell& app) {
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime::io());
  struct Loop {
    static void arm(shell::Shell& app, std::shared_ptr<boost::asio::steady_timer> t) {
      t->expires_after(std::chrono::seconds(4));
      t->async_wait([&app, t](const boost::system::error_code& ec) {
        if (ec) return;
        app.run_on_main([&app] { reapply_tray_icon(app); });
        arm(app, t);
      });
    }
  };
  Loop::arm(app, timer);
}

// Starts translation shortly after launch when the settings ask for it.
void switch_on_at_start(shell::Shell& app) {
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime::io());
  timer->expires_after(std::chrono::milliseconds(800));
  timer->async_wait([&app, timer](const boost::system::error_code& ec) {
    if (ec || quit_requested().load()) return;
    // The engine start blocks (and may wait for a sound server that stopped
    // answering): it runs on the blocking pool.
    runtime::post_blocking([&app] { engine::start_at_launch(app); });
  });
}

}  // namespace

shell::AppConfig build_context() {
  shell::AppConfig c;
  c.identifier = kAppId;
  c.product_name = "Velmora";
  c.executable_name = kExecutableName;
  c.version = kAppVersion;

  auto main = bar_window_config();

  auto settings = static_window("settings", "settings.html", "Ajustes — Velmora", 780, 640);
  settings.min_width = 640;
  settings.min_height = 480;
  settings.visible = false;
  settings.center = true;
  settings.background = std::array<std::uint8_t, 4>{0, 0, 0, 255};

  auto login = static_window("login", "login.html", "Velmora", 420, 560);
  login.visible = false;
  login.center = true;
  login.resizable = login.maximizable = false;
  login.decorations = false;
  login.transparent = true;
  login.shadow = false;

  auto agenda = static_window("agenda", "agenda.html", "Agenda — Velmora", 980, 680);
  agenda.min_width = 560;
  agenda.min_height = 440;
  agenda.visible = false;
  agenda.background = std::array<std::uint8_t, 4>{0, 0, 0, 255};

  auto rooms = static_window("sala", "sala.html", "Sala — Velmora", 460, 640);
  rooms.min_width = 380;
  rooms.min_height = 480;
  rooms.visible = false;
  rooms.background = std::array<std::uint8_t, 4>{0, 0, 0, 255};

  // The start loads the bar's page and the sign-in page (which decides what
  // the application shows, keeps the session and the tray's texts); the
  // others load when their window is first shown.
  for (auto* w : {&settings, &agenda, &rooms}) w->page_on_first_use = true;
  c.windows = {main, settings, login, agenda, rooms};
  c.deep_link_schemes = {"velmora"};
  c.pages = shell::embedded_files();
  c.dev_url = buildcfg::kDevServerUrl;
  auto up = updater::configured_updater();
  c.updater_endpoints = up.endpoints;
  c.updater_pubkey = up.pubkey;
  c.window_icon_png.assign(std::begin(kWindowIcon), std::end(kWindowIcon));
  // The views' own windows (the remote meeting window is not among them) and the
  // operations their pages may ask of their own window.
  c.permitted_labels = {"agenda", "captions", "login", "main", "sala", "settings"};
  c.window_ops = {
      "show",       "hide", "set_title", "start_dragging", "start_resize_dragging", "outer_position", "current_monitor",
      "set_opacity"};
  // The views' own messages; the rest (sign-out, settings, state...) only the native side sends.
  c.page_events = {"vt://toast", "vt://swr"};
  c.webview_data_dir = (app_data_dir() / "webview").string();
  c.webview_cache_dir = (app_cache_dir() / "webview").string();
  return c;
}

void manage_state(shell::Shell& app) {
  // The engine's slot also subscribes the engine to the settings' changes.
  engine::register_engine(app);
  app.states().manage<updater::PendingUpdate>(std::make_shared<updater::PendingUpdate>());
  tray::manage_tray(app);
  app.states().manage<BarMove>(std::make_shared<BarMove>());
  app.states().manage<Runtime>(make_runtime_state());
  app.states().manage<DeepLinks>(std::make_shared<DeepLinks>());
  app.states().manage<SalaLinks>(std::make_shared<SalaLinks>());
  meeting::manage_meeting_state(app);
  app.states().manage<windows::DockSlot>(std::make_shared<windows::DockSlot>());
  app.states().manage<Phase>(std::make_shared<Phase>());
  // A settings patch that chooses the bar's anchor places the bar.
  windows::follow_bar_anchor(app);
}

std::expected<void, std::string> setup_app(shell::Shell& app) {
  log()->info("setup: start");
  call_ducking::start_restore_ducked_volumes();
  engine::set_status_callback(app, [&app](bool running, std::optional<std::string> alert) {
    app.run_on_main([&app, running, alert = std::move(alert)] { apply_tray_alert(app, running, alert); });
  });
  // The camera receives the application handle, loads vcam.json, probes the
  // loopback device, reports its status and starts its producer.
  vcam::init_vcam_at_setup(app);
  start_window_threads(app);
  if (auto r = build_tray(app); !r) return r;
  // The call shortcut.
  if (auto r = app.register_shortcut("Ctrl+Alt+L"); r) {
    call_shortcut_global().store(true);
  } else {
    log()->warn("[phone] Ctrl+Alt+L is taken by another app ({}); the shortcut works only inside the island",
                r.error());
    call_shortcut_global().store(false);
    remove_call_accelerator(app);
  }
  // Deep links. Telling the desktop which program opens them runs xdg-mime, a
  // shell script that starts several programs of its own (0.1 to 0.5 s): it
  // runs on the blocking pool, so that the windows do not wait for it. The job
  // may run after this shell has gone (a run that quits at once): it takes a
  // copy of what it needs, never the shell.
  runtime::post_blocking([config = app.config()] {
    if (auto r = shell::Shell::register_deep_link_schemes(config); !r)
      log()->warn("deep link registration: {}", r.error());
  });
  app.on_open_url([&app](std::vector<std::string> urls) { on_open_url(app, urls); });
  if (auto urls = app.started_with_urls()) queue_start_links(app, *urls);

  reapply_tray_icon_loop(app);
  // A store that must leave out what it cannot keep tells the user in the
  // bell's list, the start's own repairs included.
  tell_store_repairs(app);
  // The settings' store cleans up after interrupted saves as it opens; the
  // vault's file may not be opened in this run at all.
  const Settings settings = load_settings(app);
  vault::remove_interrupted_saves();
  windows::place_bar(app, settings);

  start_virtual_device_creation();
  // The views refetch their devices on "vt://devices" instead of polling.
  audio::watch_devices(app);
  if (auto* bar = app.window("main")) bar->hide();
  update_tray_menu(app);
  if (const char* v = std::getenv("VT_OPEN_SETTINGS"); v && std::string_view(v) == "1")
    overlay::show_settings_window(app);
  if (settings.autostart) switch_on_at_start(app);
  log()->info("setup: done");
  return {};
}

namespace {

// The loop has ended and the exit path has run (engine down, devices removed).
// Tasks on the run-time threads may still be finishing (a stop that outlived its
// bounded wait, a tray refresh) and they reach the shell: the process ends here,
// with its log flushed, instead of tearing the shell and the statics down under
// them.
[[noreturn]] void end_process(int code) {
  flush_log();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int run(const std::vector<std::string>& argv) {
  // Before anything else: a quit from here on removes what the start made.
  start_signal_task();
  shell::Shell app(build_context_on_big_stack());
  attach_signal_task(&app);
  struct Detach {
    ~Detach() { attach_signal_task(nullptr); }
  } detach_at_return;
  app.set_start_args(argv);
  // A second launch hands its arguments to the running instance and ends
  // here, before it opens (or rotates) the running instance's log.
  if (!app.claim_single_instance(argv)) return 0;
  init_logging();
  app.on_second_instance = [&app](std::vector<std::string> args, std::string cwd) {
    app::on_second_instance(app, args, cwd);
  };
  app.on_shortcut = [&app](const std::string& accel, bool pressed) {
    if (pressed && accel == "Ctrl+Alt+L") tray::open_phone_panel(app);
  };
  manage_state(app);
  app.setup = setup_app;
  app.on_window_event = [&app](shell::Window& w, shell::WindowEvent& ev) { on_window_event(app, w, ev); };
  app.invoke_handler = [&app](shell::Invocation&& inv) { return invoke_handler(app, std::move(inv)); };
  app.on_run_event = [&app](shell::RunEvent& ev) { on_run_event(app, ev); };
  auto code = app.run();
  if (!code) {
    log()->error("error while building Velmora Translate: {}", code.error());
    std::fprintf(stderr, "error while building Velmora Translate: %s\n", code.error().c_str());
    flush_log();
    return 101;
  }
  // The process ends without taking the shell down: its exit steps run here.
  app.make_web_data_private();
  end_process(*code);
}

}  // namespace velmora::app
