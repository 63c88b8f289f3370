/*
 * Registers the commands through which the pages run sound tests, voice calibration, the first-run
 * test and device checks. Each table entry joins a command name, a mode and a handler. A handler
 * reads its arguments one by one, and the first that fails ends it with that error before any test
 * code is called; the result is then turned into an Answer. Every handler that uses the audio host
 * has Mode::Pool, and a new one should follow suit.
 */
#include "app/dispatcher.hpp"
#include "app/wiring.hpp"
#include "soundcheck/calibration/calibration.hpp"
#include "soundcheck/audio_tests/device_checks.hpp"
#include "soundcheck/audio_tests/first_test.hpp"
#include "soundcheck/audio_tests/mic_test.hpp"
#include "soundcheck/audio_tests/test_pause.hpp"
#include "base/common/json_read.hpp"
#include "storage/settings/store.hpp"
#include "desktop/shell/shell.hpp"

namespace velmora::app {

namespace {

using R = std::expected<Answer, std::string>;

// A 32-bit float answer (seconds or a level): shortest form, null when not finite.
R number(std::expected<float, std::string> r) {
  if (!r) return std::unexpected(r.error());
  // A value that is not finite still counts as success, so the page has to expect null as well as
  // a number.
  return Answer(f32_view_o(*r));
}

// Takes the result by value so that the JSON can be moved into the answer instead of copied.
R object(std::expected<ojson, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Answer(std::move(*r));
}

}  // namespace

// The handlers capture nothing: the shell reaches them through the context of each call, so
// registering needs no shell and leaves no reference that could outlive one.
void wire_audio_tests() {
  namespace at = audio_tests;
  add_commands({
      // Test sounds and the engine's pause around them.
      {"play_test_sound", Mode::Pool,
       [](CallContext&, const json&) -> R { return number(at::play_test_sound(*audio::audio_host())); }},
      {"set_preview_hold", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto on = jr::arg<bool>(a, "on", c.command, jr::read_bool);
         if (!on) return std::unexpected(on.error());
         // The answer is what set_preview_hold returns, not an echo of the argument.
         return Answer(ojson(at::set_preview_hold(c.app, *on)));
       }},

      // Microphone test and echo test.
      {"mic_test_record", Mode::Pool,
       [](CallContext& c, const json& a) -> R {
         // The arguments are read in the order device, phase, seconds; when several are wrong, the
         // page hears only of the first.
         auto device = text_arg(c, a, "device", jr::caps::kDevice);
         if (!device) return std::unexpected(device.error());
         auto phase = text_arg(c, a, "phase", jr::caps::kPhase);
         if (!phase) return std::unexpected(phase.error());
         auto secs = jr::arg<double>(a, "seconds", c.command, jr::read_f64);
         if (!secs) return std::unexpected(secs.error());
         return object(at::mic_test_record(c.app, *audio::audio_host(), *device, *phase, *secs));
       }},
      {"mic_test_play", Mode::Pool,
       [](CallContext& c, const json& a) -> R {
         auto output = text_arg(c, a, "output", jr::caps::kDevice);
         if (!output) return std::unexpected(output.error());
         return number(at::mic_test_play(c.app, *audio::audio_host(), *output));
       }},
      {"mic_test_echo", Mode::Pool,
       [](CallContext& c, const json& a) -> R {
         auto input = text_arg(c, a, "input", jr::caps::kDevice);
         if (!input) return std::unexpected(input.error());
         auto output = text_arg(c, a, "output", jr::caps::kDevice);
         if (!output) return std::unexpected(output.error());
         // Input and output have the same type, so swapping them would still compile and would
         // test the wrong devices.
         return object(at::mic_test_echo(c.app, *audio::audio_host(), *input, *output));
       }},
      {"mic_test_clear", Mode::Now,
       [](CallContext&, const json&) -> R {
         at::mic_test_clear();
         // Clearing has no result to report, so the page gets null.
         return Answer(nullptr);
       }},

      // Voice calibration.
      {"calib_start", Mode::Pool,
       [](CallContext& c, const json& a) -> R {
         auto hold = jr::arg<bool>(a, "holdMic", c.command, jr::read_bool);
         if (!hold) return std::unexpected(hold.error());
         // The raw-microphone choice comes from the stored settings at each start, not from the
         // page, so a change saved between two calibrations applies to the second.
         const bool raw = load_settings(c.app).micRaw;
         // This call passes on the host handle itself, where the other tests here pass the
         // dereferenced host.
         return object(calibration::calib_start(c.app, audio::audio_host(), *hold, raw));
       }},
      {"calib_begin", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         // Only the number's type is settled here; whether the index fits the running calibration
         // is left to calib_begin, and the same split holds for the other commands that take an
         // idx.
         auto idx = jr::arg<std::uint32_t>(a, "idx", c.command, jr::read_u32);
         if (!idx) return std::unexpected(idx.error());
         return unit(calibration::calib_begin(*idx));
       }},
      {"calib_end", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto idx = jr::arg<std::uint32_t>(a, "idx", c.command, jr::read_u32);
         if (!idx) return std::unexpected(idx.error());
         auto forced = jr::arg<bool>(a, "forced", c.command, jr::read_bool);
         if (!forced) return std::unexpected(forced.error());
         return object(calibration::calib_end(*idx, *forced));
       }},
      {"calib_drop", Mode::Now,
       [](CallContext& c, const json& a) -> R {
         auto idx = jr::arg<std::uint32_t>(a, "idx", c.command, jr::read_u32);
         if (!idx) return std::unexpected(idx.error());
         return unit(calibration::calib_drop(*idx));
       }},
      {"calib_status", Mode::Now, [](CallContext&, const json&) -> R { return object(calibration::calib_status()); }},
      {"calib_stop", Mode::Pool,
       [](CallContext& c, const json&) -> R { return object(calibration::calib_stop(c.app)); }},
      {"calib_wav", Mode::Pool,
       [](CallContext&, const json&) -> R {
         auto wav = calibration::calib_wav();
         if (!wav) return std::unexpected(wav.error());
         // The recording travels as binary data rather than JSON, and is moved because nothing
         // here needs it afterwards.
         return Answer::binary(std::move(*wav));
       }},
      {"calib_play", Mode::Pool,
       [](CallContext& c, const json& a) -> R {
         auto idx = jr::arg<std::uint32_t>(a, "idx", c.command, jr::read_u32);
         if (!idx) return std::unexpected(idx.error());
         return number(calibration::calib_play(c.app, *audio::audio_host(), *idx));
       }},
      {"calib_cancel", Mode::Pool,
       [](CallContext& c, const json&) -> R {
         // Cancelling gives the page null, whereas calib_stop answers with an object or an error;
         // a page that needs the outcome has to stop, not cancel.
         calibration::calib_cancel(c.app);
         return Answer(nullptr);
       }},

      // First-run test.
      {"first_test_start", Mode::Pool,
       [](CallContext& c, const json&) -> R { return unit(at::first_test_start(c.app)); }},
      {"first_test_listening", Mode::Now,
       [](CallContext& c, const json&) -> R {
         at::first_test_listening(c.app);
         return Answer(nullptr);
       }},
      {"first_test_status", Mode::Now,
       [](CallContext& c, const json&) -> R { return Answer(at::first_test_status(c.app)); }},
      {"first_test_stop", Mode::Pool,
       [](CallContext& c, const json&) -> R {
         at::first_test_stop(c.app);
         return Answer(nullptr);
       }},
      {"first_test_replay", Mode::Pool,
       [](CallContext& c, const json&) -> R { return number(at::first_test_replay(c.app, *audio::audio_host())); }},
      {"first_test_vmic", Mode::Pool,
       [](CallContext&, const json&) -> R {
         auto r = at::first_test_vmic(*audio::audio_host());
         // The error has to leave first: dereferencing an expected that holds an error is
         // undefined behaviour.
         if (!r) return std::unexpected(r.error());
         return Answer(ojson(*r));
       }},

      // Device warnings, input probe, call detection.
      {"check_devices", Mode::Pool,
       [](CallContext& c, const json& a) -> R {
         // The settings to check come from the page's argument, not from the store as in
         // calib_start, so the warnings can cover choices that are not saved yet.
         auto s = jr::arg<Settings>(a, "settings", c.command, [](const json& v) { return settings_from_arg(v); });
         if (!s) return std::unexpected(s.error());
         // Made an array from the outset because a default JSON value is null: no warnings gives
         // [], and two warnings give a list of two.
         ojson list = ojson::array();
         for (auto& w : at::check_device_warnings(*s)) list.push_back(std::move(w));
         return Answer(std::move(list));
       }},
      {"probe_input", Mode::Pool,
       [](CallContext& c, const json& a) -> R {
         auto spec = text_arg(c, a, "spec", jr::caps::kDevice);
         if (!spec) return std::unexpected(spec.error());
         // The probe gets the device text alone, neither the shell nor the audio host, and its
         // reading follows the same null rule as the other numbers.
         return number(at::probe_input_live(*spec));
       }},
      {"call_detect", Mode::Pool, [](CallContext&, const json&) -> R { return object(at::call_detect()); }},
  });
}

}  // namespace velmora::app
