/*
 * Maps the voice calibration's command names to the functions of calibration.hpp. An entry with
 * arguments reads them from the views' JSON and answers the first reading error before it touches
 * the calibration. No state is kept here: the session lives in the process-wide slot, so takes,
 * status and result answer "not_started" until calib_start has filled it.
 */
#include "soundcheck/calibration/commands.hpp"

#include "base/common/json_read.hpp"
#include "soundcheck/calibration/calibration.hpp"
#include "storage/settings/store.hpp"

namespace velmora::calibration {

namespace {

jr::Result<std::uint32_t> take_index(const json& args, const char* command) {
  return jr::arg<std::uint32_t>(args, "idx", command, jr::read_u32);
}

}  // namespace

std::vector<CommandEntry> calibration_commands() {
  return {
      {"calib_start", true,
       [](AppHandle& app, const json& a) -> CommandResult {
         auto hold = jr::arg<bool>(a, "holdMic", "calib_start", jr::read_bool);
         if (!hold) return std::unexpected(hold.error());
         // The raw switch is read from the stored settings at the moment of the start; the views
         // pass only holdMic.
         const bool raw = load_settings(app).micRaw;
         return calib_start(app, audio::audio_host(), *hold, raw);
       }},
      {"calib_begin", false,
       [](AppHandle&, const json& a) -> CommandResult {
         auto idx = take_index(a, "calib_begin");
         if (!idx) return std::unexpected(idx.error());
         return command_done(calib_begin(*idx));
       }},
      {"calib_end", false,
       [](AppHandle&, const json& a) -> CommandResult {
         auto idx = take_index(a, "calib_end");
         if (!idx) return std::unexpected(idx.error());
         // Read after idx, so when both arguments are bad the caller hears about idx.
         auto forced = jr::arg<bool>(a, "forced", "calib_end", jr::read_bool);
         if (!forced) return std::unexpected(forced.error());
         return calib_end(*idx, *forced);
       }},
      {"calib_drop", false,
       [](AppHandle&, const json& a) -> CommandResult {
         auto idx = take_index(a, "calib_drop");
         if (!idx) return std::unexpected(idx.error());
         return command_done(calib_drop(*idx));
       }},
      {"calib_status", false, [](AppHandle&, const json&) -> CommandResult { return calib_status(); }},
      {"calib_stop", true, [](AppHandle& app, const json&) -> CommandResult { return calib_stop(app); }},
      {.name = "calib_wav", .blocking = true, .run_bytes = [](AppHandle&, const json&) { return calib_wav(); }},
      {"calib_play", true,
       [](AppHandle& app, const json& a) -> CommandResult {
         auto idx = take_index(a, "calib_play");
         if (!idx) return std::unexpected(idx.error());
         return command_f32(calib_play(app, *audio::audio_host(), *idx));
       }},
      {"calib_cancel", true,
       [](AppHandle& app, const json&) -> CommandResult {
         // Returns nothing, so this command has no error to report; the null below is its whole
         // answer.
         calib_cancel(app);
         return nullptr;
       }},
  };
}

}  // namespace velmora::calibration
