#pragma once
// The request protocol of call-volume ducking: a request counter, a stop flag
// and a busy flag shared by the views' command, at most one worker thread
// ("vt-duck") and the application's exit. No other application's volume is
// changed on Linux; the protocol still settles so the exit wait is honoured.
#include "base/common/app_handle.hpp"
#include "base/common/command_entry.hpp"
#include "base/common/json_fwd.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::call_ducking {

extern std::atomic<uint64_t> duck_generation;
extern std::atomic<bool> duck_stop;
extern std::atomic<bool> duck_busy;

// The views' command. `key` is the calling application's key (null ends the
// ducking); `has_duck_target` answers whether the running engine ducks a call
// itself in its one-to-one mode. The reply is always null.
json set_call_duck(const std::optional<std::string>& key, const std::function<bool()>& has_duck_target);
// The same for the dispatcher: the engine in the application's slot is asked
// (its call-duck target) whether a request without a usable key stops the worker.
json set_call_duck(AppHandle& app, const std::optional<std::string>& key);
// set_call_duck as the dispatcher calls it.
std::vector<CommandEntry> call_ducking_commands();

// One pass of the worker; false when it must end.
bool duck_worker_should_continue();
void run_call_duck_worker();

// The application's exit: asks the worker to stop and joins it (it ends at its
// next pass) and the restore thread.
void stop_duck_worker_and_wait();

struct DuckRestore {
  std::string key;
  float level = 0.0f;
};

// Decodes the stored list; any bad element makes the whole list empty.
std::vector<DuckRestore> decode_duck_restore(const json& value);

// Body of "vt-duck-restore": consumes "duckRestore" of settings.json.
void restore_ducked_volumes();
// Starts "vt-duck-restore"; the exit joins it.
void start_restore_ducked_volumes();

}  // namespace velmora::call_ducking
