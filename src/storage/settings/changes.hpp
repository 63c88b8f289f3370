#pragma once
// What the settings publish when they change, for the modules above them: the
// engine lays a saved record onto its run and checks whether the run must
// reconnect; the window layer places the bar when a patch chose its anchor.
// Those modules subscribe once at start-up; nothing here knows them.
//
// Subscribers run on the thread that made the change, in the order they
// subscribed. A saved record is published under the settings lock by
// save_settings and after it by save_settings_patch (lock order: the settings
// lock before the engine slot's), so a subscriber never saves settings itself.
#include "base/common/app_handle.hpp"
#include "storage/settings/settings.hpp"

#include <functional>

namespace velmora {

struct SettingsChange {
  enum class Kind {
    // save_settings or save_settings_patch stored `settings` (before the views
    // hear of it).
    Saved,
    // A patch chose a bar anchor other than "free": the stored bar position
    // and the user's latest move are forgotten, and `settings` holds the
    // anchor (after the views heard of the record).
    BarAnchored,
    // set_runtime handed over a new runtime override (`settings` is null).
    RuntimeSet,
  };
  Kind kind = Kind::Saved;
  const Settings* settings = nullptr;
};

using SettingsSubscriber = std::function<void(AppHandle&, const SettingsChange&)>;

// Adds a subscriber to this application's changes, for the application's life.
void subscribe_settings(AppHandle& app, SettingsSubscriber subscriber);
// Hands the change to every subscriber of the application, in order.
void publish_settings_change(AppHandle& app, const SettingsChange& change);

}  // namespace velmora
