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
#include <chrono>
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
// slot's lock. Every wait for it is bounded: another process that holds the
// file's lock (stopped, or on a stalled disk) makes the save fail, never hang.
class SettingsLock {
 public:
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  void unlock();

 private:
  std::timed_mutex mu_;
  StoreFileLock* file_ = nullptr;  // the file lock taken by the holder of mu_
};
SettingsLock& settings_lock();

// Holds the settings lock while it lives, or, when it could not be had within
// `wait`, nothing and the text users see (store_busy_text). The main thread
// asks with no wait at all and leaves a busy lock to a background job.
class [[nodiscard]] SettingsHold {
 public:
  explicit SettingsHold(std::chrono::milliseconds wait = kStoreLockWait);
  ~SettingsHold();
  SettingsHold(const SettingsHold&) = delete;
  SettingsHold& operator=(const SettingsHold&) = delete;
  explicit operator bool() const { return held_; }
  const std::string& error() const { return error_; }

 private:
  bool held_ = false;
  std::string error_;
};

// What settings.json may hold: its three keys within the store's bounds, a
// text no larger than a whole settings record.
StoreShape settings_store_shape();

// Tells the user of every store repair (json_store.hpp, on_store_repair) with
// one entry of the bell's list, kind "store" (params file, copy, dropped), once
// per repair. Set by the start-up; the repairs of the start so far come first.
void tell_store_repairs(AppHandle& app);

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
