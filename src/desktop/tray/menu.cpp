/*
 * Builds the tray menu and carries out what the user picks in it. build_tray fills the parameters,
 * hands them to the factory and stores the resulting indicator; its two callbacks lead back to
 * on_tray_menu and on_tray_icon_event. Each handler takes a copy of the shared TrayHost and calls
 * the member that fits, while sign-out and toggle move their slow part to a blocking pool.
 */
#include "desktop/tray/menu.hpp"

#include "storage/appstate/state.hpp"
#include "base/runtime/runtime.hpp"
#include "storage/settings/language.hpp"
#include "desktop/tray/texts.hpp"
#include "desktop/tray/tray.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

namespace velmora::tray {

namespace {

// Guards the host record; set_tray_host and tray_host take it, so a replacement never overlaps a
// copy being made.
std::mutex g_host_mu;
TrayHost& host_ref() {
  static TrayHost h;
  return h;
}

void show_main(shell::Shell& app, const TrayHost& h) {
  if (h.show_main_window) h.show_main_window(app);
}

// Window work is main-thread work; callers on other threads (the global
// shortcut) have it posted.
void on_main(shell::Shell& app, std::function<void()> fn) {
  if (app.on_main_thread()) fn();
  else app.run_on_main(std::move(fn));
}

// The texts are fetched before the job is posted, and the job holds its own copies of them and of
// the callback, because h belongs to the caller and is gone by the time the job runs. app is held
// by reference and must outlive the job.
void start_sign_out(shell::Shell& app, const TrayHost& h) {
  if (!h.confirm_sign_out) return;
  const TrayTexts t = tray_texts(app);
  auto ask = [&app, t] {
    return app.ask(t.signOutTitle, t.signOutMessage, shell::DialogButtons::OkCancelCustom, t.signOutOk, t.cancel,
                   /*destructive=*/true);
  };
  // The answer may take as long as the user likes: the wait and the sign-out
  // that follows run on the run time's blocking pool (which grows rather than
  // let other jobs wait behind this one), never on the main thread.
  runtime::post_blocking([&app, confirm = h.confirm_sign_out, ask = std::move(ask), ok = t.signOutOk] {
    try {
      confirm(app, ask, std::optional<std::string>(ok));
    } catch (const std::exception& e) {
      spdlog::warn("sign-out failed: {}", e.what());
    }
  });
}

void toggle(shell::Shell& app, const TrayHost& h) {
  if (!h.start_from_tray) return;
  auto work = [&app, start = h.start_from_tray] {
    try {
      start(app);
    } catch (const std::exception& e) {
      spdlog::warn("start failed: {}", e.what());
    }
  };
  if (h.run_blocking) h.run_blocking(std::move(work));
  else runtime::post_blocking(std::move(work));
}

}  // namespace

void set_tray_host(TrayHost host) {
  std::lock_guard lock(g_host_mu);
  host_ref() = std::move(host);
}

// Returns a copy, so callbacks run without the lock held and may themselves call set_tray_host.
TrayHost tray_host() {
  std::lock_guard lock(g_host_mu);
  return host_ref();
}

std::vector<std::optional<TrayItem>> tray_menu_order() {
  return {TrayItem::login,   TrayItem::toggle, TrayItem::createRoom, TrayItem::joinRoom,
          TrayItem::call,    TrayItem::show,   TrayItem::settings,   std::nullopt,
          TrayItem::signOut, std::nullopt,     TrayItem::quit};
}

std::expected<void, std::string> build_tray(shell::Shell& app, const TrayIndicatorFactory& make_indicator,
                                            std::function<double()> scale_factor) {
  if (!make_indicator) return std::unexpected(std::string("no tray available"));
  TrayTexts texts = default_tray_texts(ui_language());
  TrayBuildParams params;
  params.id = "vt-tray";
  // The texts are copied into the entries because the same record is moved into store_tray further
  // down. Sign-out starts disabled.
  params.entries = {{
      {TrayItem::toggle, texts.on, true, std::nullopt},
      {TrayItem::show, texts.show, true, std::nullopt},
      {TrayItem::settings, texts.settings, true, std::nullopt},
      {TrayItem::login, texts.login, true, std::nullopt},
      {TrayItem::createRoom, texts.createRoom, true, std::nullopt},
      {TrayItem::joinRoom, texts.joinRoom, true, std::nullopt},
      {TrayItem::call, texts.call, true, std::string("Ctrl+Alt+L")},
      {TrayItem::signOut, texts.signOut, false, std::nullopt},
      {TrayItem::quit, texts.quit, true, std::nullopt},
  }};
  params.order = tray_menu_order();
  // The scale is read here first, since scale_factor is moved away when the tray is stored; an
  // empty function counts as 1.0.
  params.image = draw_tray_icon(scale_factor ? scale_factor() : 1.0, TrayTone::off);
  params.tooltip = tray_title(texts.tooltipOff);
  params.on_menu = [&app](std::string_view id) { on_tray_menu(app, id); };
  params.on_icon_event = [&app](const TrayIconEvent& ev) { on_tray_icon_event(app, ev); };
  auto icon = make_indicator(std::move(params));
  if (!icon) return std::unexpected(icon.error());
  store_tray(app, std::move(*icon), std::move(scale_factor), std::move(texts));
  return {};
}

void on_tray_menu(shell::Shell& app, std::string_view id) {
  const auto item = tray_item_from_id(id);
  if (!item) return;
  const TrayHost h = tray_host();
  switch (*item) {
    case TrayItem::toggle: toggle(app, h); break;
    case TrayItem::show: show_main(app, h); break;
    case TrayItem::settings:
      if (h.open_settings_panel) h.open_settings_panel(app);
      break;
    case TrayItem::login:
      if (h.show_login_window) h.show_login_window(app);
      break;
    case TrayItem::createRoom:
      // The window is brought up before the event goes out, so the view is asked to act after it
      // has been shown.
      show_main(app, h);
      app.emit("vt://create-room", nullptr);
      break;
    case TrayItem::joinRoom:
      show_main(app, h);
      app.emit("vt://join-room", nullptr);
      break;
    case TrayItem::call: open_phone_panel(app); break;
    case TrayItem::signOut: start_sign_out(app, h); break;
    case TrayItem::quit:
      // The flag is set before the exit request, so code that runs during the exit already finds
      // it true.
      app::quit_requested().store(true);
      app.request_exit(0);
      break;
  }
}

void on_tray_icon_event(shell::Shell& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left && event.released)
    show_main(app, tray_host());
}

void open_phone_panel(shell::Shell& app) {
  on_main(app, [&app] {
    show_main(app, tray_host());
    // Readiness is tested when the closure runs, not when it was posted; until then the window is
    // shown without the dialer event.
    if (app::app_ready().load()) app.emit_to("main", "vt://phone-open", nullptr);
  });
}

}  // namespace velmora::tray
