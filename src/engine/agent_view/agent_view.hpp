#pragma once
// The room agent's view of the user's call: while the user allows it, thread
// "vt-agent-view" takes a picture of the call window every interval or when the
// server asks. Window capture does not exist on this platform: every due capture
// fails, is counted and reported, so the views can tell the user the agent sees
// nothing.
#include "base/common/app_handle.hpp"
#include "base/common/command_entry.hpp"
#include "base/common/json_fwd.hpp"
#include "base/runtime/thread.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::agent_view {

inline constexpr std::uint32_t kAllowedIntervals[] = {5, 10, 20, 40, 60, 90, 120, 500, 900};
inline constexpr const char* kCaptureUnavailable = "captura da janela só no Windows por enquanto";

struct AgentViewState {
  std::mutex key_mu;
  std::string call_key;
  std::mutex capture_mu;
  std::optional<std::chrono::steady_clock::time_point> last_capture;
  std::mutex source_mu;
  std::optional<std::string> source;  // "window" | "monitor"

  std::atomic<std::uint64_t> token{0};
  std::atomic<std::uint32_t> every_s{20};
  std::atomic<std::uint32_t> sent{0};
  std::atomic<std::uint32_t> failed{0};
  std::atomic<bool> enabled{false};
  std::atomic<bool> snapshot_requested{false};
  std::atomic<int> threads_running{0};

  // Capture threads, reaped when they have ended.
  std::mutex threads_mu;
  struct Worker {
    runtime::NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> threads;
};

// The record of this application (made on first use; lives with the process).
std::shared_ptr<AgentViewState> agent_view_state(AppHandle& app);

// The agentView part of the room status.
ojson agent_view_json(AgentViewState& s);

// The `set_agent_view` command: the engine status snapshot, or an error text.
std::expected<ojson, std::string> set_agent_view(AppHandle& app, bool enabled, std::uint32_t every_s,
                                                 std::optional<std::string> call_key);
// set_agent_view as the dispatcher calls it.
std::vector<CommandEntry> agent_view_commands();

// From the engine's event task, for every message of the room lane.
void on_room_message(AppHandle& app, const json& message);
// From the engine stop: the view goes off; its thread ends at its next tick.
void on_engine_stopped(AppHandle& app);
// Joins every capture thread (they end within a tick once the view is off).
void join_agent_view_threads(AppHandle& app);

// The capture thread's tick; tests shorten it.
void set_agent_view_tick(std::chrono::milliseconds tick);

}  // namespace velmora::agent_view
