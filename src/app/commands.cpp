// The command table: every command whose body exists in this build.
#include "app/deep_links.hpp"
#include "app/dispatcher.hpp"
#include "app/env_report.hpp"
#include "app/focus.hpp"
#include "app/shell_commands.hpp"
#include "app/state.hpp"
#include "engine/agent_view/agent_view.hpp"
#include "engine/call_ducking/call_ducking.hpp"
#include "audio/devices/devices.hpp"
#include "base/common/json_read.hpp"
#include "base/common/random_id.hpp"
#include "engine/engine.hpp"
#include "engine/room/room.hpp"
#include "storage/settings/commands.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/tray/commands.hpp"
#include "desktop/tray/room_link.hpp"
#include "updater/updater.hpp"
#include "storage/vault/commands.hpp"
#include "audio/virtual_devices/virtual_devices.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace velmora::app {

namespace {

using R = std::expected<Answer, std::string>;

R from(std::expected<ojson, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Answer(std::move(*r));
}

R from_json(std::expected<json, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Answer(to_ordered(*r));
}

// The running room's id, else an id kept for the next ordinary run.
std::string link_room(AppHandle& app) {
  auto slot = engine::engine_slot(app);
  {
    std::lock_guard lock(slot->engine_mu);
    if (slot->engine && !slot->engine->room_id.empty()) return slot->engine->room_id;
  }
  std::lock_guard lock(slot->reuse_mu);
  if (!slot->reuse_id || slot->reuse_id->empty()) {
    slot->reuse_id = random_base64_id();
  }
  return *slot->reuse_id;
}

std::vector<Command> engine_commands() {
  std::vector<Command> t;
  t.push_back({"start_translation", Mode::Pool,
               [](CallContext& c, const json&) -> R { return from(engine::start_translation(c.app)); }});
  t.push_back({"stop_translation", Mode::Pool,
               [](CallContext& c, const json&) -> R { return Answer(engine::stop_translation(c.app)); }});
  t.push_back(
      {"get_state", Mode::Pool, [](CallContext& c, const json&) -> R { return Answer(engine::get_state(c.app)); }});
  t.push_back({"get_original_mode", Mode::Now,
               [](CallContext& c, const json&) -> R { return Answer(engine::get_original_mode(c.app)); }});
  t.push_back({"set_original_mode", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto hear = jr::arg<bool>(a, "hearOriginal", c.command, jr::read_bool);
                 if (!hear) return std::unexpected(hear.error());
                 auto bed = jr::arg<bool>(a, "originalBed", c.command, jr::read_bool);
                 if (!bed) return std::unexpected(bed.error());
                 auto level = jr::opt_arg<float>(a, "originalBedLevel", c.command, jr::read_f32);
                 if (!level) return std::unexpected(level.error());
                 return from(engine::set_original_mode(c.app, *hear, *bed, *level));
               }});
  t.push_back(
      {"link_room", Mode::Now, [](CallContext& c, const json&) -> R { return Answer(ojson(link_room(c.app))); }});
  return t;
}

// Rooms and the agent view.
std::vector<Command> room_commands() {
  std::vector<Command> t;
  t.push_back({"start_sala", Mode::Pool, [](CallContext& c, const json& a) -> R {
                 auto join = jr::arg<room::SalaJoin>(a, "join", c.command, room::sala_join_from_json);
                 if (!join) return std::unexpected(join.error());
                 // The room replaces whatever runs, through the engine's own start.
                 auto start = [](AppHandle& app, const room::SalaJoin& j) {
                   return engine::start_engine(app, room::room_join_plan(app, j));
                 };
                 return from(room::start_sala_blocking(c.app, *join, start));
               }});
  t.push_back(
      {"new_sala_id", Mode::Now, [](CallContext&, const json&) -> R { return Answer(ojson(room::new_sala_id())); }});
  t.push_back({"set_sala_volume", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto volume = jr::arg<float>(a, "volume", c.command, jr::read_f32);
                 if (!volume) return std::unexpected(volume.error());
                 room::set_sala_volume(c.app, *volume);
                 return Answer(nullptr);
               }});
  t.push_back({"set_sala_hears", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto hears = text_arg(c, a, "hears", jr::caps::kLanguage);
                 if (!hears) return std::unexpected(hears.error());
                 return unit(room::set_sala_hears(c.app, *hears));
               }});
  t.push_back({"set_sala_speaks", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto speaks = text_arg(c, a, "speaks", jr::caps::kLanguage);
                 if (!speaks) return std::unexpected(speaks.error());
                 return unit(room::set_sala_speaks(c.app, *speaks));
               }});
  t.push_back({"set_sala_call_voice", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto voice = text_arg(c, a, "voice", jr::caps::kId);
                 if (!voice) return std::unexpected(voice.error());
                 auto r = room::set_sala_call_voice(c.app, *voice);
                 if (!r) return std::unexpected(r.error());
                 return Answer(ojson(*r));
               }});
  t.push_back({"set_mic_muted", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto muted = jr::arg<bool>(a, "muted", c.command, jr::read_bool);
                 if (!muted) return std::unexpected(muted.error());
                 auto r = room::set_mic_muted(c.app, *muted);
                 if (!r) return std::unexpected(r.error());
                 return Answer(ojson(*r));
               }});
  t.push_back({"set_agent_view", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto enabled = jr::arg<bool>(a, "enabled", c.command, jr::read_bool);
                 if (!enabled) return std::unexpected(enabled.error());
                 auto every = jr::arg<std::uint32_t>(a, "everyS", c.command, jr::read_u32);
                 if (!every) return std::unexpected(every.error());
                 auto key = opt_text_arg(c, a, "callKey", jr::caps::kId);
                 if (!key) return std::unexpected(key.error());
                 return from(agent_view::set_agent_view(c.app, *enabled, *every, std::move(*key)));
               }});
  return t;
}

std::vector<Command> own_commands() {
  std::vector<Command> t;
  t.push_back({"app_info", Mode::Now, [](CallContext&, const json&) -> R { return Answer(to_ordered(app_info())); }});
  t.push_back(
      {"take_deep_links", Mode::Now, [](CallContext& c, const json&) -> R { return Answer(take_deep_links(c.app)); }});
  t.push_back(
      {"take_sala_links", Mode::Now, [](CallContext& c, const json&) -> R { return Answer(take_sala_links(c.app)); }});
  t.push_back({"open_web", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto path = opt_text_arg(c, a, "path", jr::caps::kAddress);
                 if (!path) return std::unexpected(path.error());
                 return unit(open_web(c.app, *path));
               }});
  t.push_back({"open_url", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto url = text_arg(c, a, "url");
                 if (!url) return std::unexpected(url.error());
                 return unit(open_url(c.app, *url));
               }});
  t.push_back({"copy_room_link", Mode::Now, [](CallContext& c, const json&) -> R {
                 auto& app = c.app;
                 auto link = tray::copy_room_link_to_clipboard(
                     app, [&app](const std::string& text) { return app.write_clipboard(text); });
                 if (!link) return std::unexpected(link.error());
                 return Answer(ojson(*link));
               }});
  t.push_back({"copy_text", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto text = text_arg(c, a, "text");
                 if (!text) return std::unexpected(text.error());
                 return unit(copy_text(c.app, *text));
               }});
  t.push_back({"notify_os", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto title = text_arg(c, a, "title", jr::caps::kNoticeTitle);
                 if (!title) return std::unexpected(title.error());
                 auto body = text_arg(c, a, "body", jr::caps::kNoticeBody);
                 if (!body) return std::unexpected(body.error());
                 return unit(notify_os(c.app, *title, *body));
               }});
  t.push_back({"quit_app", Mode::Now, [](CallContext& c, const json&) -> R {
                 quit_app(c.app);
                 return Answer(nullptr);
               }});
  t.push_back({"open_sound_settings", Mode::Now, [](CallContext&, const json&) -> R {
                 return std::unexpected(std::string("sem atalho para o som neste sistema"));
               }});
  t.push_back({"open_extensions_settings", Mode::Now,
               [](CallContext&, const json&) -> R { return std::unexpected(std::string("só no macOS")); }});
  t.push_back({"show_island", Mode::Now, [](CallContext& c, const json&) -> R {
                 show_main_window(c.app);
                 return Answer(nullptr);
               }});

  // Audio devices and the virtual devices.
  t.push_back(
      {"list_devices", Mode::Pool, [](CallContext&, const json&) -> R { return Answer(audio::list_devices()); }});
  t.push_back({"vbcable_status", Mode::Pool,
               [](CallContext&, const json&) -> R { return Answer(to_ordered(virtual_devices::vbcable_status())); }});
  t.push_back({"install_vbcable", Mode::Pool,
               [](CallContext&, const json&) -> R { return from_json(virtual_devices::install_vbcable()); }});
  t.push_back({"virtual_audio_status", Mode::Pool, [](CallContext&, const json&) -> R {
                 return Answer(to_ordered(virtual_devices::virtual_audio_status()));
               }});
  t.push_back({"install_driver", Mode::Pool, [](CallContext& c, const json&) -> R {
                 return from_json(virtual_devices::install_driver(engine::engine_running(c.app)));
               }});
  t.push_back({"set_call_duck", Mode::Now, [](CallContext& c, const json& a) -> R {
                 auto key = opt_text_arg(c, a, "key", jr::caps::kId);
                 if (!key) return std::unexpected(key.error());
                 return Answer(to_ordered(call_ducking::set_call_duck(c.app, *key)));
               }});

  // Updates: the updater's HTTP is blocking, so both run on the blocking pool.
  t.push_back({"update_check", Mode::Pool,
               [](CallContext& c, const json&) -> R { return from(updater::update_check(c.app)); }});
  t.push_back({"update_install", Mode::Pool, [](CallContext& c, const json&) -> R {
                 auto& app = c.app;
                 updater::InstallHooks h;
                 h.translation_running = [&app] { return engine::engine_running(app); };
                 h.set_quit_requested = [] { quit_requested().exchange(true); };
                 h.restart_app = [&app] {
                   app.request_restart();
                   for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
                 };
                 return unit(updater::update_install(app, h));
               }});
  return t;
}

std::mutex g_table_mu;
std::vector<Command>& pending() {
  static std::vector<Command> p;
  return p;
}

}  // namespace

void add_commands(std::vector<Command> cmds) {
  std::lock_guard lock(g_table_mu);
  for (auto& c : cmds) pending().push_back(std::move(c));
}

CommandTable build_command_table() {
  CommandTable t;
  for (auto& c : own_commands()) t.add(std::move(c));
  for (auto& c : engine_commands()) t.add(std::move(c));
  for (auto& c : room_commands()) t.add(std::move(c));
  for (auto* list : {settings_commands, vault::vault_commands, tray::tray_commands}) {
    for (auto& e : list()) t.add(module_command(std::move(e)));
  }
  std::lock_guard lock(g_table_mu);
  for (const auto& c : pending()) t.add(c);
  return t;
}

const CommandTable& command_table() {
  static const CommandTable table = build_command_table();
  return table;
}

}  // namespace velmora::app
