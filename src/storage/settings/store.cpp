#include "storage/settings/store.hpp"

#include "base/common/paths.hpp"
#include "base/common/text_caps.hpp"
#include "base/log/log.hpp"
#include "storage/appstate/state.hpp"
#include "storage/settings/changes.hpp"
#include "storage/settings/normalize.hpp"

#include <fmt/format.h>

#include <set>

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> log() { return module_logger("settings"); }

// Keeps the file as it was read beside it before `instead` replaces the stored
// value at the next save: once per opening of the store (the copy itself once
// per distinct content), and without writing the rejected value out again.
void keep_unreadable_settings(const JsonStoreFile& store, const std::string& what, const char* instead) {
  static std::mutex mu;
  static std::set<std::string> warned;
  auto copy = store.keep_original_copy();
  std::lock_guard lock(mu);
  if (!warned.insert((copy ? copy->string() : copy.error()) + instead).second) return;
  if (copy) log()->warn("stored settings {}; kept a copy in {}, using {}", what, copy->string(), instead);
  else log()->warn("stored settings {}; no copy could be kept ({}), using {}", what, copy.error(), instead);
}

// The translation server's address from the views: empty, or a WebSocket
// address on one line of a web address's length.
std::expected<void, std::string> check_server_url(const std::string& url) {
  if (jr::utf8_length(url) > jr::caps::kAddress.max)
    return std::unexpected(fmt::format("serverUrl is longer than {} characters", jr::caps::kAddress.max));
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return std::unexpected(std::string("serverUrl holds a control character"));
  std::string_view t = url;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  if (t.empty() || t.starts_with("ws://") || t.starts_with("wss://")) return {};
  return std::unexpected(std::string("serverUrl must be a ws:// or wss:// address"));
}

std::size_t encoded_size(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace).size(); }

// The record the file holds, before any repair; the defaults where it cannot be
// used. A value no save would have written (unreadable, too large, or with an
// address the save rule refuses) is kept beside the file first: carried on, it
// would be used as it is and make every later save of any field fail.
Settings stored_or_defaults(JsonStoreFile& store) {
  Settings s = default_settings();
  auto v = store.get("settings");
  if (!v) return s;
  auto r = settings_from_json(*v);
  if (!r) {
    keep_unreadable_settings(store, fmt::format("unreadable ({})", r.error()), "defaults");
    return s;
  }
  const bool large = encoded_size(*v) > kMaxSettingsBytes;
  if (auto ok = check_server_url(r->serverUrl); !ok) {
    keep_unreadable_settings(store, fmt::format("refused ({})", ok.error()), "the default server address");
    r->serverUrl = default_settings().serverUrl;
  }
  // Measured whole only when the stored text is large: what a save would refuse
  // is not taken, or no save of any field would pass.
  if (large) {
    if (const std::size_t size = encoded_size(settings_to_value(*r)); size > kMaxSettingsBytes) {
      keep_unreadable_settings(
          store, fmt::format("take {} bytes, more than the {} a record may", size, kMaxSettingsBytes), "defaults");
      return s;
    }
  }
  return std::move(*r);
}

}  // namespace

std::filesystem::path settings_store_path() { return app_data_dir() / "settings.json"; }

std::expected<std::shared_ptr<JsonStoreFile>, std::string> open_settings_store() {
  return JsonStoreFile::open(settings_store_path());
}

void SettingsLock::lock() {
  mu_.lock();
  file_ = &store_file_lock(settings_store_path());
  file_->lock();
}

void SettingsLock::unlock() {
  file_->unlock();
  mu_.unlock();
}

SettingsLock& settings_lock() {
  static SettingsLock lock;
  return lock;
}

Settings load_settings() {
  auto store = open_settings_store();
  if (!store) {
    log()->warn("store unavailable, using defaults: {}", store.error());
    return default_settings();
  }
  return normalize_settings(stored_or_defaults(**store));
}

Settings load_settings(AppHandle&) { return load_settings(); }

namespace {

// The record as the file holds it, repaired, without the environment's overrides.
Settings stored_record(JsonStoreFile& store) { return repair_settings(stored_or_defaults(store)); }

// Stores the record, or fails and changes nothing (the file and the store's
// content stay as they were).
std::expected<void, std::string> write_record(JsonStoreFile& store, const Settings& s) {
  json value = settings_to_value(s);
  if (const std::size_t size = encoded_size(value); size > kMaxSettingsBytes)
    return std::unexpected(
        fmt::format("the settings are too large to store: {} bytes, at most {}", size, kMaxSettingsBytes));
  return store.update([&](json& d) { d["settings"] = std::move(value); });
}

}  // namespace

std::expected<void, std::string> store_settings(const Settings& s) {
  auto store = open_settings_store();
  if (!store) return std::unexpected(store.error());
  // The environment's overrides hold for the run: the file keeps what it held.
  return write_record(**store, without_environment_overrides(s, stored_record(**store)));
}

std::expected<void, std::string> store_settings(AppHandle&, const Settings& s) { return store_settings(s); }

void emit_settings_event(AppHandle& app, const Settings& s) { app.emit("vt://settings", settings_to_view(s)); }

ojson get_settings(AppHandle& app) { return settings_to_view(load_settings(app)); }

std::expected<ojson, std::string> save_settings(AppHandle& app, Settings settings) {
  if (auto ok = check_server_url(settings.serverUrl); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(settings_lock());
  auto store = open_settings_store();
  if (!store) return std::unexpected(store.error());
  // What is stored carries no override of the environment; the run's record
  // (published and answered) has them on top.
  Settings s = stored_record(**store);
  Settings kept = repair_settings(without_environment_overrides(std::move(settings), s));
  // These change only through their own commands, never through a full save.
  kept.notifications = std::move(s.notifications);
  kept.barPosition = s.barPosition;
  kept.barPoint = s.barPoint;
  kept.hearOriginal = s.hearOriginal;
  kept.originalBed = s.originalBed;
  kept.originalBedLevel = s.originalBedLevel;
  if (auto r = write_record(**store, kept); !r) return std::unexpected(r.error());
  Settings n = apply_environment_overrides(std::move(kept));
  publish_settings_change(app, {SettingsChange::Kind::Saved, &n});
  emit_settings_event(app, n);
  return settings_to_view(n);
}

std::expected<ojson, std::string> save_settings_patch(AppHandle& app, const json& patch) {
  bool place = false;
  if (patch.is_object()) {
    auto it = patch.find("barAnchor");
    place = it != patch.end() && it->is_string() && it->get_ref<const std::string&>() != "free";
  }
  Settings n;
  {
    std::lock_guard lock(settings_lock());
    Settings s = load_settings(app);
    if (!patch.is_object()) return std::unexpected("patch must be an object");
    json merged = settings_to_value(s);
    if (!merged.is_object()) return std::unexpected("settings must be an object");
    for (auto it = patch.begin(); it != patch.end(); ++it) {
      // The notifications list changes only through notifications_update.
      if (it.key() == "notifications") continue;
      merged[it.key()] = it.value();
    }
    auto decoded = settings_from_json(merged);
    if (!decoded) return std::unexpected(decoded.error());
    if (auto ok = check_server_url(decoded->serverUrl); !ok) return std::unexpected(ok.error());
    auto store = open_settings_store();
    if (!store) return std::unexpected(store.error());
    // A value the patch leaves as the environment laid it is the stored one.
    Settings kept = repair_settings(without_environment_overrides(std::move(*decoded), stored_record(**store)));
    if (place) {
      kept.barPosition.reset();
      kept.barPoint.reset();
      app::clear_bar_move(app);
    }
    if (auto r = write_record(**store, kept); !r) return std::unexpected(r.error());
    n = apply_environment_overrides(std::move(kept));
  }
  publish_settings_change(app, {SettingsChange::Kind::Saved, &n});
  emit_settings_event(app, n);
  if (place) publish_settings_change(app, {SettingsChange::Kind::BarAnchored, &n});
  return settings_to_view(n);
}

ojson notifications_to_view(const std::vector<AppNotification>& list) {
  Settings tmp;
  tmp.notifications = list;
  return settings_to_view(tmp)["notifications"];
}

std::expected<ojson, std::string> notifications_update(AppHandle& app, const std::string& op,
                                                       std::optional<AppNotification> item,
                                                       std::optional<std::string> id) {
  std::lock_guard lock(settings_lock());
  Settings s = load_settings(app);
  auto list = std::move(s.notifications);
  if (op == "push") {
    if (!item) return std::unexpected("push without item");
    bool present = false;
    for (const auto& n : list)
      if (n.id == item->id) present = true;
    if (!present) list.insert(list.begin(), std::move(*item));
  } else if (op == "read") {
    bool all = !id || id->empty();
    for (auto& n : list)
      if (all || n.id == *id) n.read = true;
  } else if (op == "clear") {
    list.clear();
  } else {
    return std::unexpected(fmt::format("unknown op {}", op));
  }
  s.notifications = normalize_notifications(std::move(list));
  s = normalize_settings(std::move(s));
  if (auto r = store_settings(app, s); !r) return std::unexpected(r.error());
  emit_settings_event(app, s);
  return notifications_to_view(s.notifications);
}

}  // namespace velmora
