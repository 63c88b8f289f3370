#include "engine/engine.hpp"

#include "base/common/text.hpp"
#include "base/common/web_url.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"

#include <cstdlib>

namespace velmora::engine {

namespace {}  // namespace

std::string web_base_url() { return velmora::web_base_url(); }

std::string runtime_token(AppHandle& app) { return std::string(trim_ascii_space(current_runtime_override(app).token)); }

std::expected<void, std::string> start_engine(AppHandle& app) { return start_engine(app, std::nullopt); }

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

}  // namespace velmora::engine
