/*
 * Turns the views' JSON arguments into typed values and passes them to the settings functions of
 * store.hpp and runtime.hpp. A reading error is answered at once, so a command body runs only with
 * arguments that were all decoded. Decoded values are moved into the bodies, which own them from
 * then on.
 */
#include "storage/settings/commands.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"

namespace velmora {

namespace {

// Accepts whatever JSON stands there: a patch that is an array or a number passes this reader, so
// its shape is for save_settings_patch to judge.
jr::Result<json> any_value(const json& v) { return v; }

}  // namespace

// The saves wait for settings.json's lock (bounded), which another instance
// may hold: they run on the blocking pool, never on the main thread.
std::vector<CommandEntry> settings_commands() {
  return {
      {"get_settings", false,
       [](AppHandle& app, const json&) -> std::expected<ojson, std::string> { return get_settings(app); }},
      {"save_settings", true,
       [](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
         auto s =
             jr::arg<Settings>(args, "settings", "save_settings", [](const json& v) { return settings_from_arg(v); });
         if (!s) return std::unexpected(s.error());
         return save_settings(app, std::move(*s));
       }},
      {"save_settings_patch", true,
       [](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
         auto p = jr::arg<json>(args, "patch", "save_settings_patch", any_value);
         if (!p) return std::unexpected(p.error());
         return save_settings_patch(app, *p);
       }},
      {"notifications_update", true,
       [](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
         const char* cmd = "notifications_update";
         // Only the length limit kMode is given here; which operations exist is decided in
         // notifications_update.
         auto op = jr::arg<std::string>(args, "op", cmd, jr::text_reader(jr::caps::kMode));
         if (!op) return std::unexpected(op.error());
         auto item = jr::opt_arg<AppNotification>(args, "item", cmd, app_notification_from_json);
         // Tests whether reading failed, not whether an item was sent; the inner value goes on to
         // notifications_update, as with id below.
         if (!item) return std::unexpected(item.error());
         auto id = jr::opt_arg<std::string>(args, "id", cmd, jr::text_reader(jr::caps::kId));
         if (!id) return std::unexpected(id.error());
         return notifications_update(app, *op, std::move(*item), std::move(*id));
       }},
      {"set_runtime", false,
       [](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
         auto r = jr::arg<RuntimeOverride>(args, "runtime", "set_runtime", runtime_override_from_json);
         if (!r) return std::unexpected(r.error());
         // Success carries no value, so the views get null; only the error text is passed on.
         if (auto done = set_runtime(app, std::move(*r)); !done) return std::unexpected(done.error());
         return nullptr;
       },
       "runtime"},
      {"get_runtime", false,
       [](AppHandle& app, const json&) -> std::expected<ojson, std::string> { return get_runtime(app); }},
  };
}

}  // namespace velmora
