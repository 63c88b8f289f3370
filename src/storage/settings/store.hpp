#pragma once
// The stored Settings record (key "settings" of settings.json in the data
// folder) and the views' settings commands. Nothing is cached: every user loads
// a fresh copy. Keys of the file that belong to others ("windows",
// "duckRestore") are kept on every save. The saves publish what changed
// (storage/settings/changes.hpp).
#include "base/common/app_handle.hpp"
#include "storage/settings/json_store.hpp"
#include "storage/settings/settings.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// settings.json in the application's data folder.
std::filesystem::path settings_store_path();
// The shared store of settings.json (for the other keys of the file too).
std::expected<std::shared_ptr<JsonStoreFile>, std::string> open_settings_store();

// A stored record far beyond any real one (a few kilobytes; fifty
// notifications with their texts stay well inside) is refused at a save, and
// read as unusable.
inline constexpr std::size_t kMaxSettingsBytes = 256 * 1024;

// The lock around every load-modify-store of "settings": one process-wide
// mutex, then settings.json's file lock (storage/settings/json_store.hpp), so
// that another instance of the application saving the file waits too and the
// load inside sees what it stored. Lock order: this lock before the engine
// slot's lock.
class SettingsLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  StoreFileLock* file_ = nullptr;  // the file lock taken by the holder of mu_
};
SettingsLock& settings_lock();
// The same lock under the name the window layer uses.
inline SettingsLock& settings_write_lock() { return settings_lock(); }

// Loads and normalises the stored record; the plain defaults when the store
// cannot be opened. An unreadable stored value, one too large, or an address a
// save would refuse is copied beside the file (once per distinct value) before
// the defaults take its place.
Settings load_settings(AppHandle& app);
Settings load_settings();
// Stores the record under "settings" and saves the file; a failure (a record
// too large, a full disk) changes nothing.
std::expected<void, std::string> store_settings(AppHandle& app, const Settings& s);
std::expected<void, std::string> store_settings(const Settings& s);
// Sends "vt://settings" with the record to every view.
void emit_settings_event(AppHandle& app, const Settings& s);

// Commands from the views. Arguments arrive decoded (see settings_from_arg and
// app_notification_from_json for the decoding rules).
ojson get_settings(AppHandle& app);
std::expected<ojson, std::string> save_settings(AppHandle& app, Settings settings);
std::expected<ojson, std::string> save_settings_patch(AppHandle& app, const json& patch);
std::expected<ojson, std::string> notifications_update(AppHandle& app, const std::string& op,
                                                       std::optional<AppNotification> item,
                                                       std::optional<std::string> id);

// The notifications list as the views receive it.
ojson notifications_to_view(const std::vector<AppNotification>& list);

}  // namespace velmora
