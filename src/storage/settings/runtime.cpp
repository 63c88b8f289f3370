/*
 * Holds the values handed over by the views in a shared in-memory slot and merges them into loaded
 * settings. set_runtime replaces the whole override and then publishes a change, while readers
 * work on a copy taken under the slot's lock. The slot has to be registered with the app before
 * set_runtime can succeed.
 */
#include "storage/settings/runtime.hpp"

#include "base/common/json_read.hpp"
#include "storage/settings/changes.hpp"
#include "storage/settings/text.hpp"

#include <cstdlib>
#include <vector>

namespace velmora {

namespace {
const std::vector<jr::Field<RuntimeOverride>>& runtime_fields() {
  using R = RuntimeOverride;
  static const std::vector<jr::Field<R>> f = {
      jr::field("serverUrl", &R::serverUrl, jr::read_string), jr::field("token", &R::token, jr::read_string),
      jr::field("voiceId", &R::voiceId, jr::read_string),     jr::field("signedIn", &R::signedIn, jr::read_bool),
      jr::field("userEmail", &R::userEmail, jr::read_string),
  };
  return f;
}
}  // namespace

std::expected<RuntimeOverride, std::string> runtime_override_from_json(const json& v) {
  RuntimeOverride out;
  auto r = jr::read_record<RuntimeOverride>(v, "struct RuntimeOverride",
                                            std::span<const jr::Field<RuntimeOverride>>(runtime_fields()), out);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

ojson runtime_override_to_json(const RuntimeOverride& r) {
  ojson o = ojson::object();
  o["serverUrl"] = r.serverUrl;
  o["token"] = r.token;
  o["voiceId"] = r.voiceId;
  o["signedIn"] = r.signedIn;
  o["userEmail"] = r.userEmail;
  return o;
}

std::shared_ptr<Runtime> make_runtime_state() { return std::make_shared<Runtime>(); }

std::shared_ptr<Runtime> runtime_override_state(AppHandle& app) { return app.try_state<Runtime>(); }

RuntimeOverride current_runtime_override(AppHandle& app) {
  auto slot = runtime_override_state(app);
  return slot ? slot->get() : RuntimeOverride{};
}

Settings apply_runtime_override(Settings s, const RuntimeOverride& r, bool forced) {
  std::string u = trimmed(r.serverUrl);
  // When forced, the override gives way to an address already present and fills only an empty one
  // or one holding "<pod>".
  if (!u.empty() && (!forced || s.serverUrl.empty() || s.serverUrl.find("<pod>") != std::string::npos)) s.serverUrl = u;
  // A blank value means no change, so an override cannot clear a stored token or voice id. Neither
  // of these two looks at `forced`.
  if (std::string t = trimmed(r.token); !t.empty()) s.token = t;
  if (std::string v = trimmed(r.voiceId); !v.empty()) s.voiceId = v;
  return s;
}

Settings apply_runtime_override(Settings s, const std::optional<RuntimeOverride>& r, bool forced) {
  return apply_runtime_override(std::move(s), r.value_or(RuntimeOverride{}), forced);
}

bool use_session_ticket(bool signed_in, std::string_view token, bool from_env, bool forced) {
  std::string_view t = trim_unicode_space(token);
  // An address from the environment or the forced mode rules the ticket out even for a signed-in
  // user with a token.
  return signed_in && !t.empty() && t != "stub-value" && !from_env && !forced;
}

// "Set" follows the normalisation's rule: present and valid Unicode.
bool env_forced() { return env_if_set("VT_FORCE_ENV").has_value(); }

bool server_from_env() {
  auto v = env_if_set("VT_SERVER_URL");
  return v && !is_blank(*v);
}

std::expected<void, std::string> set_runtime(AppHandle& app, RuntimeOverride runtime) {
  auto slot = runtime_override_state(app);
  // Without a slot nothing is stored and no change is published; the caller gets the error
  // instead.
  if (!slot) return std::unexpected("runtime state not registered");
  slot->set(std::move(runtime));
  // Published after the slot is filled, so a listener that reads the override in response finds
  // the new values.
  publish_settings_change(app, {SettingsChange::Kind::RuntimeSet, nullptr});
  return {};
}

ojson get_runtime(AppHandle& app) { return runtime_override_to_json(current_runtime_override(app)); }

}  // namespace velmora
