/*
 * Carries out the engine requests of the views, the tray and the meeting window, and lists the
 * views' commands for the dispatcher. A list entry decodes its JSON arguments where it has any and
 * passes them to the function that does the work. Start, stop and state answers come from a status
 * snapshot of the engine's slot. A change of the original-voice mode is stored first, then laid
 * onto a running one-to-one engine, and only then announced, so a failed store changes nothing in
 * the run.
 */
#include "engine/commands.hpp"

#include "base/common/json_read.hpp"
#include "engine/internal.hpp"
#include "engine/run_settings.hpp"
#include "storage/settings/language.hpp"
#include "storage/settings/normalize.hpp"
#include "storage/settings/store.hpp"

#include <spdlog/spdlog.h>

#include <cmath>

namespace velmora::engine {

// The snapshot is taken after the start has succeeded; on failure the caller gets the error text
// instead of a status.
std::expected<ojson, std::string> start_translation(AppHandle& app) {
  auto r = start_engine(app);
  if (!r) return std::unexpected(r.error());
  return engine_status_snapshot(*engine_slot(app));
}

ojson stop_translation(AppHandle& app) {
  stop_engine(app);
  return engine_status_snapshot(*engine_slot(app));
}

ojson get_state(AppHandle& app) { return engine_status_snapshot(*engine_slot(app)); }

// Works as a toggle. No caller receives the error here, so a failed start is reported through the
// log, the views and the main window.
void start_from_tray(AppHandle& app) {
  auto slot = engine_slot(app);
  if (engine_running(*slot)) {
    stop_engine(app);
    return;
  }
  auto r = start_engine(app);
  if (r) return;
  spdlog::warn("start failed: {}", r.error());
  emit_log(app, "não foi possível ligar: " + r.error());
  auto host = engine_links().host;
  if (host.show_main_window) host.show_main_window(app);
}

void pause_for_meeting(AppHandle& app) {
  auto slot = engine_slot(app);
  if (!engine_running(*slot)) return;
  // Read before the stop, while the snapshot still describes the run: a non-null "sala" marks a
  // room run.
  bool room_run = !engine_status_snapshot(*slot)["sala"].is_null();
  auto host = engine_links().host;
  bool recorded = host.meeting_recorded && host.meeting_recorded(app);
  // An ordinary run leaves true and a room run false, overwriting an earlier value. When the host
  // reports the meeting as recorded, the flag keeps what it had.
  if (!recorded) resume_after_meeting_flag().exchange(!room_run);
  stop_engine(app);
}

void stop_first_test_engine(AppHandle& app) { stop_first_test_engine(*engine_slot(app)); }

void stop_first_test_engine(EngineShared& slot) {
  // The record's handle lives as long as the process.
  if (first_test_running(slot)) stop_engine(*slot.app);
}

// ---- original-voice mode ----------------------------------------------------------

ojson original_mode_reply(const Settings& s) {
  ojson j = ojson::object();
  j["hearOriginal"] = s.hearOriginal;
  j["originalBed"] = s.originalBed;
  j["originalBedLevel"] = f32_view_o(s.originalBedLevel);
  j["level"] = f32_view_o(original_voice_level(s));
  return j;
}

ojson get_original_mode(AppHandle& app) { return original_mode_reply(load_settings(app)); }

// Holds the engine lock throughout, so the run and its queue cannot be replaced midway.
void apply_bed_gain_live(EngineShared& slot, const Settings& s) {
  std::lock_guard lock(slot.engine_mu);
  RunningEngine* e = slot.engine.get();
  // Only a one-to-one run plays the other side to the user.
  if (!e || !e->duck_1to1 || !e->phones) return;
  apply_original_mode(slot.original_bed_level, s, *e->phones,
                      [](audio::PlaybackQueue& q) { audio::clear_playback_queue(q); });
  // Wakes the duck thread, which once settled could otherwise sleep until its next rescan, up to 3
  // seconds. Taking the wake lock inside the engine lock is the order to keep: the duck thread
  // drops the wake lock before it takes the engine's.
  duck_changed(slot);
}

std::expected<ojson, std::string> set_original_mode(AppHandle& app, bool hear_original, bool original_bed,
                                                    std::optional<float> level) {
  // Outlives the block below, so the settings lock is released before the engine lock is taken and
  // the event is sent.
  Settings stored;
  {
    SettingsHold held;
    if (!held) return std::unexpected(held.error());
    Settings s = load_settings(app);
    s.hearOriginal = hear_original;
    s.originalBed = original_bed;
    // Without a level the stored one stays.
    if (level) s.originalBedLevel = *level;
    // Normalized before storing, so the file, the run and the reply carry the same values.
    s = normalize_settings(std::move(s));
    if (auto r = store_settings(app, s); !r) return std::unexpected(r.error());
    stored = std::move(s);
  }
  apply_bed_gain_live(*engine_slot(app), stored);
  // A level of 0.25 is logged as 25 %.
  spdlog::info("[duck] original enquanto a tradução fala: {:.0f} %", original_voice_level(stored) * 100.0f);
  emit_settings_event(app, stored);
  return original_mode_reply(stored);
}

// ---- the list ------------------------------------------------------------------------

std::vector<CommandEntry> engine_commands() {
  using R = std::expected<ojson, std::string>;
  return {
      // The start and the stop wait for the audio thread and the lanes: they run on the blocking pool.
      {"start_translation", true, [](AppHandle& app, const json&) -> R { return start_translation(app); }},
      {"stop_translation", true, [](AppHandle& app, const json&) -> R { return stop_translation(app); }},
      {"get_state", true, [](AppHandle& app, const json&) -> R { return get_state(app); }},
      {"get_original_mode", false, [](AppHandle& app, const json&) -> R { return get_original_mode(app); }},
      // Waits for the settings lock (bounded): never on the main thread.
      {"set_original_mode", true,
       [](AppHandle& app, const json& a) -> R {
         const char* cmd = "set_original_mode";
         auto hear = jr::arg<bool>(a, "hearOriginal", cmd, jr::read_bool);
         if (!hear) return std::unexpected(hear.error());
         auto bed = jr::arg<bool>(a, "originalBed", cmd, jr::read_bool);
         if (!bed) return std::unexpected(bed.error());
         // An absent level is no error, unlike the two flags; one that cannot be decoded ends the
         // command before any setting is touched.
         auto level = jr::opt_arg<float>(a, "originalBedLevel", cmd, jr::read_f32);
         if (!level) return std::unexpected(level.error());
         return set_original_mode(app, *hear, *bed, *level);
       }},
      {"link_room", false, [](AppHandle& app, const json&) -> R { return ojson(link_room(app)); }},
  };
}

}  // namespace velmora::engine
