#include "desktop/meeting/meeting.hpp"

#include "storage/appstate/state.hpp"
#include "engine/engine.hpp"
#include "base/log/log.hpp"
#include "desktop/meeting/message.hpp"
#include "desktop/meeting/site.hpp"
#include "desktop/meeting/state.hpp"
#include "desktop/meeting/text.hpp"
#include "base/runtime/runtime.hpp"

#include <atomic>
#include <glib.h>

#include <mutex>
#include <thread>
#include <variant>

namespace velmora::meeting {

namespace {

std::shared_ptr<spdlog::logger> log() { return module_logger("meeting"); }

std::mutex& host_mu() {
  static std::mutex mu;
  return mu;
}

MeetingHost& host_slot() {
  static MeetingHost h = default_meeting_host();
  return h;
}

// The meeting window while it is alive (a destroyed one lingers in the shell's
// table until the main loop turns once more).
shell::Window* live_window(shell::Shell& app) {
  shell::Window* w = app.window(kMeetingLabel);
  return w && w->gtk_window() ? w : nullptr;
}

// Whether the page sits on the rooms site's sign-in page.
bool on_login_page(const std::string& uri) {
  GUri* u = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!u) return false;
  const char* path = g_uri_get_path(u);
  const bool login = path && std::string_view(path) == "/login";
  g_uri_unref(u);
  return login;
}

void bring_forward(shell::Window& w) {
  w.show();
  w.unminimize();
  w.set_focus();
}

}  // namespace

MeetingHost default_meeting_host() {
  MeetingHost h;
  h.pause_engine = [](AppHandle& app) { engine::pause_for_meeting(app); };
  h.engine_running = [](AppHandle& app) { return engine::engine_running(app); };
  h.start_engine = [](AppHandle& app) { return engine::start_engine(app); };
  return h;
}

void set_meeting_host(MeetingHost host) {
  std::lock_guard lock(host_mu());
  host_slot() = std::move(host);
}

MeetingHost meeting_host() {
  std::lock_guard lock(host_mu());
  return host_slot();
}

shell::WindowConfig meeting_window_config(shell::Shell& app, const std::string& url) {
  shell::WindowConfig c;
  c.label = kMeetingLabel;
  c.url = url;
  c.title = kBaseTitle;
  c.width = 1200;
  c.height = 760;
  c.min_width = 640;
  c.min_height = 420;
  c.theme = "Dark";
  c.remote = true;
  c.visible = false;  // shown once it is placed
  shell::Shell* shell = &app;
  c.on_navigation = [shell](shell::Window&, const shell::NavigationRequest& r) {
    return on_meeting_navigation(*shell, r.uri, r.user_gesture);
  };
  c.on_permission = [](shell::Window& w, const shell::PermissionRequest& r) { return on_meeting_permission(w, r); };
  c.on_title_changed = [shell](shell::Window& w, const std::string& title) { on_meeting_message(*shell, &w, title); };
  return c;
}

std::expected<void, std::string> open_meeting(shell::Shell& app, std::string_view room_arg, std::string_view url_arg) {
  auto room = meeting_room(room_arg);
  if (!room) return std::unexpected(std::string("invalid_meeting"));
  const std::string url(trim_unicode_space(url_arg));
  if (!meeting_url_allowed(url) || !absolute_url(url)) return std::unexpected(std::string("invalid_meeting"));

  const MeetingHost host = meeting_host();
  if (host.pause_engine) host.pause_engine(app);

  const auto before = current_meeting(app);
  const bool same_room = before && before->room == *room;

  // The record changes and is announced on the main thread, in the same turn as
  // the window work: the page's first title message (handled there too) then
  // always finds the new meeting, and its event follows this one.
  return app.run_on_main_wait([&]() -> std::expected<void, std::string> {
    if (shell::Window* w = live_window(app)) {
      if (!same_room || on_login_page(w->current_uri())) w->load_url(url);
      bring_forward(*w);
    } else {
      auto created = app.create_window(meeting_window_config(app, url));
      if (!created) return std::unexpected("meeting window: " + created.error());
      shell::Window& fresh = **created;
      const bool placed = host.restore_geometry && host.restore_geometry(fresh);
      if (!placed) fresh.center();
      bring_forward(fresh);
    }
    if (!same_room) {
      auto state = meeting_state(app);
      std::lock_guard lock(state->mu);
      state->meeting = Meeting{*room, "", unix_now_ms(), 0, false, true};
    }
    emit_meeting(app);
    return {};
  });
}

namespace {
// Sign-outs since the start: a resume scheduled before one does not run.
std::atomic<std::uint64_t>& resume_call_offs() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}
}  // namespace

void close_meeting_window(AppHandle& app) {
  // While quitting the exit takes every window down itself (unsaved), and the
  // main loop may no longer answer.
  auto* shell = dynamic_cast<shell::Shell*>(&app);
  if (shell && !app::quit_requested().load()) {
    const MeetingHost host = meeting_host();
    shell->run_on_main_wait([&] {
      if (shell::Window* w = live_window(*shell)) {
        if (host.save_geometry) host.save_geometry(*w);
        w->destroy();
      }
    });
  }

  std::optional<Meeting> old;
  {
    auto state = meeting_state(app);
    std::lock_guard lock(state->mu);
    old.swap(state->meeting);
  }
  if (!old) {
    engine::resume_after_meeting_flag().store(false);
    return;
  }
  emit_meeting(app);
  const bool resume = engine::resume_after_meeting_flag().exchange(false);
  if (resume && !app::quit_requested().load()) {
    AppHandle* handle = &app;
    auto run = [handle, scheduled = resume_call_offs().load()] { resume_after_meeting(*handle, scheduled); };
    const MeetingHost host = meeting_host();
    if (host.run_resume) host.run_resume(run);
    else runtime::post_blocking(run);
  }
}

void call_off_resume_after_meeting() {
  engine::resume_after_meeting_flag().store(false);
  resume_call_offs().fetch_add(1);
}

void resume_after_meeting(AppHandle& app, std::uint64_t scheduled) {
  const MeetingHost host = meeting_host();
  std::this_thread::sleep_for(host.resume_delay);
  // A quit that came during the pause must not bring the engine back, nor a
  // sign-out (the window closed by the bar's meeting strip just before it).
  if (app::quit_requested().load() || resume_call_offs().load() != scheduled) return;
  if (host.engine_running && host.engine_running(app)) return;
  if (meeting_recorded(app)) return;
  if (!host.start_engine) return;
  auto started = host.start_engine(app);
  if (started) {
    log()->info("resumed after the meeting");
    emit_event_with_text(app, "vt://log", "reunião fechada: tradução do PC religada");
    return;
  }
  log()->warn("resume after the meeting failed: {}", started.error());
  emit_event_with_text(app, "vt://log", "não foi possível religar depois da reunião: " + started.error());
}

std::expected<void, std::string> focus_meeting(shell::Shell& app) {
  return app.run_on_main_wait([&]() -> std::expected<void, std::string> {
    shell::Window* w = live_window(app);
    if (!w) return std::unexpected(std::string("no_meeting"));
    bring_forward(*w);
    return {};
  });
}

ojson meeting_status(AppHandle& app) { return write_meeting_state(current_meeting(app)); }

shell::NavigationDecision on_meeting_navigation(shell::Shell& app, const std::string& uri, bool user_gesture) {
  const MeetingSite site = meeting_site();
  if (meeting_url_allowed(uri, site.web_domain)) return shell::NavigationDecision::Allow;
  // The web engine asks for frames too, without saying which frame: an outside
  // frame of the page (a sign-in button, an embed) must neither open browser
  // tabs nor send the window to the sign-in page on every load.
  if (!user_gesture) return shell::NavigationDecision::Block;
  const std::string& google = site.google_signin_origin;
  if (!google.empty() && (uri == google || uri.starts_with(google + "/"))) {
    // Those pages refuse embedded views: sign in through the rooms site instead.
    log()->warn("meeting window: sign-in blocked");
    const std::string signin = rooms_signin_url(site);
    if (!signin.empty()) {
      shell::Shell* shell = &app;
      app.run_on_main([shell, signin] {
        if (shell::Window* w = live_window(*shell)) w->load_url(signin);
      });
    }
    return shell::NavigationDecision::Block;
  }
  // Outside pages open in the browser; anything that is not a web address stays shut.
  if (uri.starts_with("http://") || uri.starts_with("https://")) (void)app.open_url(uri);
  return shell::NavigationDecision::Block;
}

shell::PermissionAnswer on_meeting_permission(shell::Window& w, const shell::PermissionRequest& r) {
  const bool device = r.kind == shell::PermissionRequest::Kind::UserMedia && (r.audio || r.video || r.display);
  if (device && meeting_devices_allowed(w.current_uri(), meeting_site())) return shell::PermissionAnswer::Allow;
  return shell::PermissionAnswer::Default;
}

void on_meeting_message(AppHandle& app, shell::Window* w, std::string_view title) {
  PageMessage msg = parse_page_message(title);
  if (auto* s = std::get_if<StateMessage>(&msg)) {
    if (w) w->set_title(s->title.empty() ? std::string(kBaseTitle) : s->title + " — Velmora");
    {
      auto state = meeting_state(app);
      std::lock_guard lock(state->mu);
      if (state->meeting) {
        state->meeting->people = s->people;
        state->meeting->muted = s->muted;
        state->meeting->title = s->title;
      }
    }
    emit_meeting(app);
  } else if (auto* c = std::get_if<CaptionMessage>(&msg)) {
    try {
      app.emit("vt://meeting-caption", caption_json(*c));
    } catch (const std::exception&) {}
  }
}

}  // namespace velmora::meeting
