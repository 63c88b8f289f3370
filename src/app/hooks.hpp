#pragma once
// What the application shell calls in neighbouring modules that this build may
// or may not hold (the engine, the windows and tray layer, the camera). main.cpp
// fills what exists; an empty hook is skipped.
#include "base/common/app_handle.hpp"

#include <expected>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

struct Hooks {
  // Engine.
  std::function<void(AppHandle&)> stop_engine;
  // The exit's stop: the engine stopped and its run brought down (bounded).
  std::function<void(AppHandle&)> stop_engine_for_exit;
  std::function<bool(AppHandle&)> engine_running;
  std::function<std::expected<void, std::string>(AppHandle&)> start_engine;
  std::function<void(AppHandle&, const std::string&)> emit_log;  // "vt://log"
  // Joins the agent view's capture threads (they end once the engine stopped).
  std::function<void(AppHandle&)> join_agent_view_threads;
  // Gives EngSlot the tray status callback (running, alert).
  std::function<void(AppHandle&, std::function<void(bool, std::optional<std::string>)>)> set_tray_status_callback;
  // Registers managed records of other modules (EngSlot, Tray, MeetingState, DockSlot).
  std::function<void(AppHandle&)> manage_engine_slot;
  std::function<void(AppHandle&)> manage_window_records;
  // Sound server.
  std::function<std::expected<void, std::string>()> create_virtual_devices;
  std::function<void()> remove_virtual_devices;
  std::function<void()> start_restore_ducked_volumes;
  std::function<void()> stop_duck_worker_and_wait;
  // Camera.
  std::function<void(AppHandle&)> init_camera;
  std::function<void()> stop_camera;
  // Windows, tray, hotkeys.
  std::function<std::expected<void, std::string>(shell::Shell&)> build_tray;
  std::function<void(shell::Shell&)> start_window_threads;  // "bar-hit", "vt-dock"
  // At the exit, before the shell goes: ends and joins the threads that use it.
  std::function<void()> stop_window_threads;
  std::function<void(shell::Shell&)> place_bar;
  std::function<void(shell::Shell&)> update_tray_menu;
  std::function<void(shell::Shell&)> remove_call_accelerator;
  std::function<void(shell::Shell&)> show_settings_window;
  std::function<void(shell::Shell&)> open_phone_panel;
  std::function<void(shell::Shell&)> reapply_tray_icon;
  // Main thread: the tray follows an engine status report (no alert: refresh for
  // `running`; an alert: tone "alert" and the alert tooltip).
  std::function<void(shell::Shell&, bool running, const std::optional<std::string>& alert)> apply_tray_alert;
  // Bar position and window geometry (stored in settings.json).
  std::function<void(shell::Shell&, int x, int y, int point_x, int point_y)> save_bar_point;
  std::function<void(shell::Shell&, const std::string& label)> save_window_geometry;
  // Body of "captions-free": waits, then stores the captions bounds when `generation` is still current.
  std::function<void(shell::Shell&, std::uint64_t generation)> save_captions_free_bounds;
  // Settings: whether autostart is on (loads the settings).
  std::function<bool(AppHandle&)> autostart_enabled;
};

Hooks& hooks();

}  // namespace velmora::app
