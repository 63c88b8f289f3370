#pragma once
// What the signed-in views hand over with set_runtime: kept in memory in the
// managed `Runtime` slot, never stored, and laid over the loaded settings
// whenever the engine starts or is rebuilt.
#include "base/common/app_handle.hpp"
#include "storage/settings/settings.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct RuntimeOverride {
  std::string serverUrl;
  std::string token;
  std::string voiceId;
  bool signedIn = false;
  std::string userEmail;
  bool operator==(const RuntimeOverride&) const = default;
};

// Any subset of the five keys; unknown keys ignored.
std::expected<RuntimeOverride, std::string> runtime_override_from_json(const json& v);
// All five keys in declaration order.
ojson runtime_override_to_json(const RuntimeOverride& r);

// The managed slot: one override behind its own lock, empty until the first set_runtime.
struct Runtime {
  RuntimeOverride get() const {
    std::lock_guard lock(mu);
    return value;
  }
  void set(RuntimeOverride v) {
    std::lock_guard lock(mu);
    value = std::move(v);
  }
  mutable std::mutex mu;
  RuntimeOverride value;
};

// For the shell's start-up: states().manage<Runtime>(make_runtime_state()).
std::shared_ptr<Runtime> make_runtime_state();
// The registered slot, or null before start-up registered it.
std::shared_ptr<Runtime> runtime_override_state(AppHandle& app);
// A copy of the current override (the empty one when no slot is registered).
RuntimeOverride current_runtime_override(AppHandle& app);

// Lays the override over loaded settings. `env_forced`: VT_FORCE_ENV is set.
Settings apply_runtime_override(Settings s, const RuntimeOverride& r, bool env_forced);
// No override (none handed over yet) reads as the empty one.
Settings apply_runtime_override(Settings s, const std::optional<RuntimeOverride>& r, bool env_forced);

// True when the engine is to ask for a session ticket with the signed-in token.
bool use_session_ticket(bool signed_in, std::string_view token, bool server_from_env, bool env_forced);

// VT_FORCE_ENV is set (any value); VT_SERVER_URL holds a non-blank value.
bool env_forced();
bool server_from_env();

// Commands from the views.
std::expected<void, std::string> set_runtime(AppHandle& app, RuntimeOverride runtime);
ojson get_runtime(AppHandle& app);

}  // namespace velmora
