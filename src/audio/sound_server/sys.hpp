#pragma once
// The program's virtual devices on the sound server (PulseAudio, or PipeWire
// through its PulseAudio interface), driven with pactl. Nothing is kept in
// memory: every decision is taken from a fresh listing of the server.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sound_server {

// The seam to the sound-server tools, so the logic is tested with a fake.
class SoundTools {
 public:
  virtual ~SoundTools() = default;
  // pactl with LC_ALL=C, stdin from /dev/null: standard output (lossy UTF-8),
  // or nothing when it cannot start or exits with a status other than 0.
  virtual std::optional<std::string> run_pactl(const std::vector<std::string>& args) = 0;
  // The tool starts and exits 0 when called with "--version".
  virtual bool tool_runs(const std::string& name) = 0;
  // Where the instances of the application that share this sound server keep
  // their claims on its devices (the user's runtime folder); empty: nowhere,
  // each instance creates and removes them on its own.
  virtual std::string instances_dir() { return {}; }
};

// The real tools on PATH.
std::shared_ptr<SoundTools> system_sound_tools();
// The process-wide tools (the real ones unless a test installed others).
std::shared_ptr<SoundTools> sound_tools();
void set_sound_tools(std::shared_ptr<SoundTools> tools);

constexpr const char* kVoiceSink = "velmora_voice";
constexpr const char* kMicSource = "velmora_mic";
constexpr const char* kSpeakerSink = "velmora_speaker";
constexpr const char* kVoiceDescription = "Velmora (voz traduzida, interno)";
constexpr const char* kMicDescription = "Velmora Microphone";
constexpr const char* kSpeakerDescription = "Velmora Speaker";
constexpr const char* kPersistentMarker = "/etc/xdg/autostart/velmora-audio.desktop";

enum class ServerKind { PipeWire, PulseAudio, Other };
const char* server_kind_text(ServerKind k);  // "pipewire", "pulseaudio", "other"

struct AudioServerInfo {
  ServerKind kind = ServerKind::Other;
  std::string version;
};

enum class ModuleRole { Sink, Dependant };

struct OwnModule {
  uint32_t index = 0;
  ModuleRole role = ModuleRole::Sink;
  bool operator==(const OwnModule&) const = default;
};

// Pure readers of pactl's listings.
// A decimal number as the sound-server tools print it (an optional "+", digits only).
std::optional<uint32_t> parse_u32(std::string_view s);
bool list_has_name(std::string_view listing, std::string_view name);
bool is_own_device_name(std::string_view name);
std::string info_value(std::string_view info, std::string_view prefix);
std::optional<AudioServerInfo> parse_server_info(std::string_view info);
bool args_have_pair(std::string_view args, std::string_view key, std::string_view value);
std::optional<OwnModule> classify_module_line(std::string_view line);
std::vector<OwnModule> collect_own_modules(std::string_view listing);
// Dependants before sinks, higher index first within a role.
std::vector<OwnModule> unload_order(std::vector<OwnModule> mods);

// The pactl arguments of each module load.
std::vector<std::string> voice_sink_load_args();
std::vector<std::string> mic_load_args();
std::vector<std::string> speaker_load_args();
std::vector<std::string> loopback_load_args();

bool tool_available(SoundTools& t);
std::optional<AudioServerInfo> audio_server_info(SoundTools& t);
bool virtual_mic_loaded(SoundTools& t);
// How long a creation waits for another instance's change of the devices
// ("velmora-audio.lock" in the runtime folder) before it gives up as "busy".
inline constexpr std::chrono::milliseconds kDeviceLockWait{5000};
// Error kinds: "tools", "no_server", "busy" (another process holds the change
// lock), "create_failed". A call that had to wait while another creation ran
// answers that creation's outcome instead of running the same one again.
std::expected<void, std::string> create_virtual_devices(SoundTools& t);
// Unloads the virtual microphone (its remap source) and makes it again, with
// whatever else is missing: for a microphone the server still lists but no
// longer feeds. Error kinds as for the creation.
std::expected<void, std::string> remake_virtual_mic(SoundTools& t);
std::expected<void, std::string> remake_virtual_mic();
// The exit has begun: a creation waiting for the change lock gives up at once
// (the exit's removal must not wait behind it). For the rest of the process.
void abandon_device_creation();
uint8_t create_virtual_devices_status(SoundTools& t);
// Removes them unless the persistent configuration is installed or another
// running instance of the application uses them, or may (a claim file that
// cannot be used), or is changing them (see `SoundTools::instances_dir`).
// Never waits for another process.
void remove_virtual_devices(SoundTools& t, const std::string& marker_path = kPersistentMarker);

// How many pactl runs the sound server has answered in this process (the
// real tools only): what a start waiting on the server counts as progress.
uint64_t server_answers();

// The same on the process-wide tools.
std::optional<std::string> run_pactl(const std::vector<std::string>& args);
bool tool_runs(const std::string& name);
bool tool_available();
std::optional<AudioServerInfo> audio_server_info();
bool virtual_mic_loaded();
std::expected<void, std::string> create_virtual_devices();
uint8_t create_virtual_devices_status();
void remove_virtual_devices();

}  // namespace velmora::sound_server
