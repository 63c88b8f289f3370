#pragma once
// The virtual cable as the views and the command line know it. On Linux the
// cable is the set of sound-server virtual devices; the outside cable's label
// and the application's own audio driver do not exist here, so their answers
// are fixed.
#include "base/common/device_names.hpp"
#include "base/common/json_fwd.hpp"
#include "audio/sound_server/sys.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::virtual_devices {

// True when the name is the playback side of a cable ("CABLE Input",
// "Velmora Phone"), the device an application plays into. One rule for every
// module: base/common/device_names.hpp.
using velmora::find_cable_output;

// Status values of a cable installation: 255 success, else a failure index.
constexpr uint8_t kCableOk = 255;
// Kind and support code of a cable failure index (0..5), of a driver failure
// index (0..7); nothing for other indexes.
std::optional<std::pair<const char*, const char*>> cable_failure(uint8_t index);
std::optional<std::pair<const char*, const char*>> driver_failure(uint8_t index);
// "kind" U+001F "code", the error text the views split.
std::string cable_failure_text(uint8_t index);
std::string driver_failure_text(uint8_t index);
constexpr uint8_t kDriverUnsupported = 5;

// ---- Command-line modes ---------------------------------------------------

// `--install-virtual-mic`: "ok" and 0, or "<kind> <code>" and 10 + index.
uint8_t run_install_virtual_mic();
uint8_t run_install_virtual_mic(sound_server::SoundTools& tools, std::ostream& out);

// `--audio-devices`: up to 15 tries 2 s apart; 0, 1 (not created) or 2 (tools missing).
int run_audio_devices_cli();
int run_audio_devices_cli(sound_server::SoundTools& tools, std::ostream& err,
                          const std::function<void()>& wait_between_tries);

// `--label-cable` (with `--dry-run`, `--elevated`): prints "NotFound"; the
// caller exits with status 30.
void run_label_cable_cli(const std::vector<std::string>& args);
void run_label_cable_cli(const std::vector<std::string>& args, std::ostream& out);

// The driver options; nothing when none is present (the caller goes on).
std::optional<int> run_driver_cli(const std::vector<std::string>& args);
std::optional<int> run_driver_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// base/resources/driver/windows/x64
std::filesystem::path driver_resource_dir(const std::filesystem::path& base);
// "major.minor" of the driver files in the first candidate folder holding both.
std::optional<std::string> bundled_driver_version();
std::optional<std::string> parse_driver_version(std::string_view text);
// The twelve-key status record, keys in byte order.
json driver_status();

// ---- View commands (blocking bodies; the dispatcher runs them on the blocking pool)

// JSON boolean: the virtual microphone is loaded.
json vbcable_status();
// JSON true, or the cable failure text.
std::expected<json, std::string> install_vbcable();
// The virtual-audio report object.
json virtual_audio_status();
// Refused with "translation_on" while translation runs; on Linux always the
// "unsupported" driver failure otherwise.
std::expected<json, std::string> install_driver(bool translation_running);

}  // namespace velmora::virtual_devices
