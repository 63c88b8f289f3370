#pragma once
// Joins the lane sessions to the engine: the engine's launch hands each lane it
// builds to the spawner registered in its links.
#include "engine/links.hpp"
#include "engine/session/session.hpp"

namespace velmora::session {

// A lane configuration from the engine's lane record. In ticket mode the run's
// ticket context is built on first use and kept in the record, so every lane of
// a run shares one ticket cache.
std::shared_ptr<LaneConfig> lane_from_spec(engine::LaneSpec& spec);
std::shared_ptr<ticket::TicketContext> ticket_context_for(engine::TicketSpec& spec);

// Registers the session side as the engine's lane spawner (other links kept).
// Call once at start-up, before the first engine start.
void install_engine_lanes();

}  // namespace velmora::session
