// The lane sessions as the engine's lane spawner: each lane record a launch
// builds becomes a session's configuration. In ticket mode the run's ticket
// context is built on first use and kept in the record, so every lane of a run
// shares one ticket cache.
#include "engine/links.hpp"
#include "engine/session/session.hpp"

namespace velmora::engine {

namespace {

std::shared_ptr<ticket::TicketContext> ticket_context_for(TicketSpec& spec) {
  std::lock_guard lock(spec.mu);
  if (spec.context) return std::static_pointer_cast<ticket::TicketContext>(spec.context);
  auto ctx = ticket::make_ticket_context(spec.base_url);
  ctx->room = spec.room;
  ctx->visibility = spec.visibility;
  ctx->purpose = spec.purpose;
  ctx->legal_gate = spec.legal_gate;
  ctx->token_provider = spec.token;
  ctx->mic_name_provider = [] {
    auto host = engine_links().host;
    return host.default_device_names ? host.default_device_names().first : std::string();
  };
  spec.context = ctx;
  return ctx;
}

std::shared_ptr<session::LaneConfig> lane_from_spec(LaneSpec& spec) {
  auto lane = std::make_shared<session::LaneConfig>();
  lane->name = spec.name;
  lane->server_url = spec.server_url;
  lane->hello = spec.hello;
  if (spec.ticket) lane->ticket = ticket_context_for(*spec.ticket);
  lane->capture = std::move(spec.capture);
  lane->player = spec.player;
  lane->second_player = spec.second_player;
  lane->lip_sync = spec.lip_sync;
  lane->events = spec.events;
  lane->stop = spec.stop;
  return lane;
}

}  // namespace

void install_engine_lanes() {
  auto links = engine_links();
  links.spawn_lane = [](std::shared_ptr<LaneSpec> spec) { return session::spawn_session(lane_from_spec(*spec)); };
  set_engine_links(std::move(links));
}

}  // namespace velmora::engine
