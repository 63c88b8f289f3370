#include "engine/internal.hpp"

#include "base/common/text.hpp"
#include "base/common/web_url.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"

#include <cstdlib>
#include <string_view>

namespace velmora::engine {

std::string web_base_url() { return velmora::web_base_url(); }

std::string runtime_token(AppHandle& app) { return std::string(trim_ascii_space(current_runtime_override(app).token)); }

std::expected<void, std::string> start_engine(AppHandle& app) { return start_engine(app, std::nullopt); }

std::expected<void, std::string> launch_engine(AppHandle& app, Settings settings, std::optional<TicketParams> ticket) {
  return launch_engine(engine_slot(app), std::move(settings), std::move(ticket));
}

std::expected<void, std::string> start_engine(AppHandle& app, std::optional<RoomJoinPlan> room) {
  resume_after_meeting_flag().exchange(false);
  auto host = engine_links().host;
  if (host.close_meeting_window) host.close_meeting_window(app);
  auto slot = engine_slot(app);

  RuntimeOverride ov = current_runtime_override(app);
  const bool forced = env_forced();
  const bool server_env = server_from_env();
  Settings s = apply_runtime_override(load_settings(app), ov, forced);

  std::optional<TicketParams> ticket;
  if (use_session_ticket(ov.signedIn, ov.token, server_env, forced)) {
    TicketParams p;
    p.base_url = web_base_url();
    p.token = [&app] { return runtime_token(app); };
    // Signed difference: a clock set back makes the gap negative, not huge.
    std::uint64_t stamp = stop_stamp().load();
    auto gap = static_cast<std::int64_t>(unix_now_secs()) - static_cast<std::int64_t>(stamp);
    p.legal_gate = stamp == 0 || gap >= 31;
    ticket = std::move(p);
  }

  auto result = launch_engine(slot, std::move(s), std::move(ticket), std::move(room));
  refresh_tray_later(app, engine_running(*slot));
  return result;
}

namespace {

// How often a start at launch that the sound server left asks whether it
// answers again (each question waits up to this long for the answer).
constexpr auto kAnswerLook = std::chrono::seconds(3);

// The failures that a server answering again may mend: the launch gave the
// start up, or a stream's open found the server silent.
bool server_stopped_answering(std::string_view error) {
  return error.find("parou de responder") != std::string_view::npos;
}

EngineStatusCode status_of(EngineShared& slot) {
  std::lock_guard lock(slot.status_mu);
  return slot.status;
}

}  // namespace

void start_at_launch(AppHandle& app) {
  auto slot = engine_slot(app);
  for (;;) {
    auto r = start_engine(app);
    if (r) return;
    emit_log(app, "não foi possível ligar ao abrir: " + r.error());
    if (!server_stopped_answering(r.error())) return;
    // The run this start left: another start (the user's) or a stop means the
    // user has taken over.
    const std::uint64_t generation = slot->generation.load();
    const auto untouched = [&] {
      return !slot->exiting->is_set() && slot->generation.load() == generation &&
             status_of(*slot) == EngineStatusCode::Error;
    };
    bool answering = false;
    while (untouched() && !(answering = sound_server_answering(kAnswerLook)))
      if (slot->exiting->wait_for(kAnswerLook)) return;
    if (!answering || !untouched()) return;
    emit_log(app, "o servidor de som voltou a responder; ligando de novo");
  }
}

}  // namespace velmora::engine
