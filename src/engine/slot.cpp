/*
 * Holds the engine's shared slot and the process-wide links to other parts of the program, and
 * changes the status that views see. Callers reach the slot through the application handle, which
 * creates it on first use. Status changes are written under the slot's lock and then announced as
 * a full snapshot. Links are handed out as copies, so a caller that wants to alter them takes a
 * copy, edits it and sets it back.
 */
#include "engine/internal.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

namespace velmora::engine {

namespace {
std::mutex g_links_mu;
EngineLinks g_links;
}  // namespace

void set_engine_links(EngineLinks links) {
  std::lock_guard lock(g_links_mu);
  g_links = std::move(links);
}

EngineLinks engine_links() {
  // The lock covers just the copy; callers run the callbacks in it after the lock is released.
  std::lock_guard lock(g_links_mu);
  return g_links;
}

const char* status_code_name(EngineStatusCode c) {
  switch (c) {
    case EngineStatusCode::Idle: return "idle";
    case EngineStatusCode::Starting: return "starting";
    case EngineStatusCode::Running: return "running";
    case EngineStatusCode::Stopping: return "stopping";
    case EngineStatusCode::Error: return "error";
  }
  return "idle";
}

SlotRef engine_slot(AppHandle& app) {
  auto rec = app.try_state<EngSlot>();
  if (!rec) {
    // Start-up registers the slot before anything can look it up; tools and
    // tests that skip start-up get one here rather than a crash.
    static std::mutex reg_mu;
    std::lock_guard lock(reg_mu);
    // Asked again under the lock, since another thread may have registered a slot after the first
    // look.
    rec = app.try_state<EngSlot>();
    if (!rec) {
      rec = std::make_shared<EngSlot>();
      app.states().manage<EngSlot>(rec);
    }
  }
  // A record can be registered without its shared part, as start-up does. The first lookup fills
  // it in, and concurrent callers wait until that is done.
  std::call_once(rec->once, [&] {
    rec->shared = std::make_shared<EngineShared>();
    rec->shared->app = &app;
  });
  return rec->shared;
}

bool engine_running(EngineShared& slot) {
  std::lock_guard lock(slot.engine_mu);
  return slot.engine != nullptr;
}

bool engine_running(AppHandle& app) { return engine_running(*engine_slot(app)); }

void emit_state(EngineShared& slot) { emit_engine_state(*slot.app, engine_status_snapshot(slot)); }

void set_engine_status(EngineShared& slot, EngineStatusCode code) {
  {
    std::lock_guard lock(slot.status_mu);
    slot.status = code;
    // An ordinary status wipes the previous error, so old text does not stay beside "running".
    slot.error.clear();
    slot.error_code.clear();
  }
  // Sent after the lock is released, because the snapshot takes status_mu itself.
  emit_state(slot);
}

void set_engine_error(EngineShared& slot, std::string message, std::string code) {
  {
    std::lock_guard lock(slot.status_mu);
    slot.status = EngineStatusCode::Error;
    slot.error = std::move(message);
    slot.error_code = std::move(code);
  }
  emit_state(slot);
}

void set_status_callback(EngineShared& slot, StatusCallback cb) {
  std::lock_guard lock(slot.callback_mu);
  // An empty callback is stored as null, so a pointer that is set holds something callable.
  slot.status_callback = cb ? std::make_shared<StatusCallback>(std::move(cb)) : nullptr;
}

void set_status_callback(AppHandle& app, StatusCallback cb) { set_status_callback(*engine_slot(app), std::move(cb)); }

void refresh_tray_later(AppHandle& app, bool translating) {
  auto host = engine_links().host;
  if (host.refresh_tray) host.refresh_tray(app, translating);
}

std::uint64_t unix_now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

// Zero stands for no stop recorded, and a start then leaves its legal gate open.
std::atomic<std::uint64_t>& stop_stamp() {
  static std::atomic<std::uint64_t> v{0};
  return v;
}

std::atomic<bool>& resume_after_meeting_flag() {
  static std::atomic<bool> v{false};
  return v;
}

}  // namespace velmora::engine
