#include "storage/settings/store.hpp"

#include "base/common/paths.hpp"
#include "base/common/text_caps.hpp"
#include "base/log/log.hpp"
#include "base/runtime/thread.hpp"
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
void keep_unreadable_settings(const JsonStoreFile& store, const std::string& what, const std::string& instead) {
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

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& d : list) out += (out.empty() ? "" : ", ") + d;
  return out;
}

// The stored record without its largest fields, one at a time, until what is
// left fits a save (each field left out takes its default); what was left out.
std::vector<std::string> trim_record(json& v, Settings& r) {
  std::vector<std::string> dropped;
  while (v.is_object() && !v.empty() && encoded_size(settings_to_value(r)) > kMaxSettingsBytes) {
    auto largest = v.begin();
    std::size_t most = 0;
    for (auto it = v.begin(); it != v.end(); ++it)
      if (std::size_t n = encoded_size(*it); n >= most) most = n, largest = it;
    dropped.push_back("settings." + largest.key());
    v.erase(largest);
    auto again = settings_from_json(v);
    if (!again) break;
    r = std::move(*again);
  }
  return dropped;
}

// The record the file holds, before any repair; the defaults where it cannot be
// used. A value no save would have written (unreadable, too large, or with an
// address the save rule refuses) is kept beside the file first: carried on, it
// would be used as it is and make every later save of any field fail. A record
// too large because of some fields loses those fields only, and the user is
// told once.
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
      const json original = *v;
      auto dropped = trim_record(*v, *r);
      if (encoded_size(settings_to_value(*r)) > kMaxSettingsBytes) {
        keep_unreadable_settings(
            store, fmt::format("take {} bytes, more than the {} a record may", size, kMaxSettingsBytes), "defaults");
        return s;
      }
      // The record as it was read is what is kept: the file may hold another
      // by now (a save of this instance or the other).
      bool made = false;
      auto copy = keep_unreadable_copy(store.path(), json{{"settings", original}}.dump(2), &made);
      if (!copy) {
        log()->warn("stored settings take {} bytes, more than the {} a record may; no copy could be kept ({})", size,
                    kMaxSettingsBytes, copy.error());
        return s;
      }
      if (made) {
        log()->warn(
            "stored settings take {} bytes, more than the {} a record may; kept them in {}, using the rest "
            "without {}",
            size, kMaxSettingsBytes, copy->string(), joined(dropped));
        report_store_repair({store.path(), *copy, std::move(dropped)});
      }
    }
  }
  return std::move(*r);
}

}  // namespace

std::filesystem::path settings_store_path() { return app_data_dir() / "settings.json"; }

StoreShape settings_store_shape() {
  return {kMaxStoreBytes, {"settings", "windows", "duckRestore"}, kMaxSettingsBytes};
}

std::expected<std::shared_ptr<JsonStoreFile>, std::string> open_settings_store() {
  return JsonStoreFile::open(settings_store_path(), settings_store_shape());
}

bool SettingsLock::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  if (!mu_.try_lock_until(deadline)) return false;
  auto* file = &store_file_lock(settings_store_path());
  if (!file->try_lock_until(deadline)) {
    mu_.unlock();
    return false;
  }
  file_ = file;
  return true;
}

void SettingsLock::unlock() {
  file_->unlock();
  mu_.unlock();
}

SettingsLock& settings_lock() {
  static SettingsLock lock;
  return lock;
}

SettingsHold::SettingsHold(std::chrono::milliseconds wait)
    : held_(settings_lock().try_lock_until(std::chrono::steady_clock::now() + wait)) {
  if (!held_) error_ = store_busy_text(settings_store_path(), wait);
}

SettingsHold::~SettingsHold() {
  if (held_) settings_lock().unlock();
}

void tell_store_repairs(AppHandle& app) {
  on_store_repair([&app](const StoreRepair& r) {
    // Off the thread that repaired: it may hold the store's locks, and the
    // entry is one more save.
    AppNotification n;
    n.kind = "store";
    n.id = "store-" + r.copy.filename().string();
    n.at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    n.params["file"] = r.file.filename().string();
    n.params["copy"] = r.copy.string();
    std::string dropped = joined(r.dropped);
    if (dropped.size() > 300) dropped = dropped.substr(0, 297) + "...";
    n.params["dropped"] = dropped;
    auto job = runtime::spawn_background("vt-store-note", [&app, n = std::move(n)]() mutable {
      if (auto done = notifications_update(app, "push", std::move(n), std::nullopt); !done)
        log()->warn("the repaired store could not be told in the notifications: {}", done.error());
    });
    if (!job) log()->warn("the repaired store could not be told in the notifications: {}", job.error());
  });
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
  SettingsHold held;
  if (!held) return std::unexpected(held.error());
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
    SettingsHold held;
    if (!held) return std::unexpected(held.error());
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
  SettingsHold held;
  if (!held) return std::unexpected(held.error());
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
