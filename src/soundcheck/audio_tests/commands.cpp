/*
 * Builds the table that ties command names to the functions of the audio tests. A handler that
 * takes arguments reads them from the JSON first and returns the first error before any action
 * starts; it then calls the test function and turns the outcome into a CommandResult. Three
 * builders each return one group, and audio_tests_commands joins the groups. The handlers capture
 * nothing, so whatever state lasts between commands lives behind the functions they call.
 */
#include "soundcheck/audio_tests/commands.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "soundcheck/audio_tests/device_checks.hpp"
#include "soundcheck/audio_tests/first_run.hpp"
#include "soundcheck/audio_tests/mic_and_echo.hpp"
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "storage/settings/store.hpp"

namespace velmora::audio_tests {

namespace {

std::vector<CommandEntry> sound_and_mic_commands() {
  return {
      // Test sounds and the engine's pause around them.
      {"play_test_sound", true,
       [](AppHandle&, const json&) -> CommandResult { return command_f32(play_test_sound(*audio::audio_host())); }},
      {"set_preview_hold", false,
       [](AppHandle& app, const json& a) -> CommandResult {
         // When the flag cannot be read the handler returns here, and the hold stays as it was.
         auto on = jr::arg<bool>(a, "on", "set_preview_hold", jr::read_bool);
         if (!on) return std::unexpected(on.error());
         return set_preview_hold(app, *on);
       }},

      // Microphone test and echo test.
      {"mic_test_record", true,
       [](AppHandle& app, const json& a) -> CommandResult {
         // One constant for the three reads below, so they all pass the same command name as the
         // entry.
         const char* cmd = "mic_test_record";
         auto device = jr::text_arg(a, "device", cmd, jr::caps::kDevice);
         if (!device) return std::unexpected(device.error());
         auto phase = jr::text_arg(a, "phase", cmd, jr::caps::kPhase);
         if (!phase) return std::unexpected(phase.error());
         auto secs = jr::arg<double>(a, "seconds", cmd, jr::read_f64);
         if (!secs) return std::unexpected(secs.error());
         // Reached only when device, phase and seconds have all been read, so a bad argument never
         // opens the microphone.
         return mic_test_record(app, *audio::audio_host(), *device, *phase, *secs);
       },
       nullptr, "device"},
      {"mic_test_play", true,
       [](AppHandle& app, const json& a) -> CommandResult {
         auto output = jr::text_arg(a, "output", "mic_test_play", jr::caps::kDevice);
         if (!output) return std::unexpected(output.error());
         return command_f32(mic_test_play(app, *audio::audio_host(), *output));
       },
       nullptr, "output"},
      {"mic_test_echo", true,
       [](AppHandle& app, const json& a) -> CommandResult {
         auto input = jr::text_arg(a, "input", "mic_test_echo", jr::caps::kDevice);
         if (!input) return std::unexpected(input.error());
         // Both ends are read before the echo test starts; a bad output is reported without the
         // input having been opened.
         auto output = jr::text_arg(a, "output", "mic_test_echo", jr::caps::kDevice);
         if (!output) return std::unexpected(output.error());
         return mic_test_echo(app, *audio::audio_host(), *input, *output);
       },
       nullptr, "input"},
      {"mic_test_clear", false,
       [](AppHandle&, const json&) -> CommandResult {
         // The action has no result of its own, so the command answers null.
         mic_test_clear();
         return nullptr;
       }},
  };
}

// None of these commands takes arguments, so the JSON parameter stays unnamed. All but
// first_test_vmic reach the test through the application handle; that one needs just the audio
// host.
std::vector<CommandEntry> first_run_commands() {
  return {
      {"first_test_start", true,
       [](AppHandle& app, const json&) -> CommandResult { return command_done(first_test_start(app)); }},
      {"first_test_listening", false,
       [](AppHandle& app, const json&) -> CommandResult {
         first_test_listening(app);
         return nullptr;
       }},
      {"first_test_status", false, [](AppHandle& app, const json&) -> CommandResult { return first_test_status(app); }},
      {"first_test_stop", true,
       [](AppHandle& app, const json&) -> CommandResult {
         first_test_stop(app);
         return nullptr;
       }},
      {"first_test_replay", true,
       [](AppHandle& app, const json&) -> CommandResult {
         return command_f32(first_test_replay(app, *audio::audio_host()));
       }},
      {"first_test_vmic", true,
       [](AppHandle&, const json&) -> CommandResult {
         // The bool inside the result becomes the answer, and an error such as no_virtual_mic is
         // passed on unchanged.
         auto r = first_test_vmic(*audio::audio_host());
         if (!r) return std::unexpected(r.error());
         return *r;
       }},
  };
}

// Device warnings, input probe, call detection.
std::vector<CommandEntry> device_commands() {
  return {
      {"check_devices", true,
       [](AppHandle&, const json& a) -> CommandResult {
         // The settings come from the caller's argument and not from the store, so the warnings
         // judge the values handed in, whether or not they have been saved.
         auto s = jr::arg<Settings>(a, "settings", "check_devices", [](const json& v) { return settings_from_arg(v); });
         if (!s) return std::unexpected(s.error());
         ojson list = ojson::array();
         // With nothing to warn about the answer is an empty array, not null.
         for (auto& w : check_device_warnings(*s)) list.push_back(std::move(w));
         return list;
       }},
      {"probe_input", true,
       [](AppHandle&, const json& a) -> CommandResult {
         auto spec = jr::text_arg(a, "spec", "probe_input", jr::caps::kDevice);
         if (!spec) return std::unexpected(spec.error());
         // The live variant is used instead of probe_input so that a meter asking again and again
         // does not reopen the device each time.
         return command_f32(probe_input_live(*spec));
       },
       nullptr, "spec"},
      {"call_detect", true, [](AppHandle&, const json&) -> CommandResult { return call_detect(); }},
  };
}

}  // namespace

std::vector<CommandEntry> audio_tests_commands() {
  // The list holds the builder functions themselves; a new group has to be added here to become
  // part of the table.
  return joined_commands({sound_and_mic_commands, first_run_commands, device_commands});
}

}  // namespace velmora::audio_tests
