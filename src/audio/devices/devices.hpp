#pragma once
// Which audio devices exist, what they are, and which one to use for each
// direction when the user named none.
#include "audio/devices/host.hpp"
#include "base/common/device_names.hpp"
#include "base/common/json_fwd.hpp"

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::audio {

// Direction words of the user-visible messages.
inline const char* direction_word(bool is_input) { return is_input ? "entrada" : "saída"; }

std::string device_name(const AudioDevice& d);

struct DeviceChoice {
  DevicePtr device;
  std::optional<std::string> replaced_default;
};

std::expected<DeviceChoice, std::string> pick_device(AudioHost& host, bool is_input);
std::expected<DeviceChoice, std::string> pick_device(bool is_input);

// The device the user named: a blank name is the system's default for the
// direction, else the first whose name matches exactly, then once normalised,
// then contains the name, then contains it normalised.
std::expected<DevicePtr, std::string> find_device(AudioHost& host, std::string_view name, bool is_input);
std::expected<DevicePtr, std::string> find_device(std::string_view name, bool is_input);

// (input name, output name), empty where nothing is chosen.
std::pair<std::string, std::string> default_device_names(AudioHost& host);
std::pair<std::string, std::string> default_device_names();

struct DeviceEntry {
  std::string name;
  bool is_default = false;
  bool is_cable = false;
};

struct DeviceList {
  std::vector<DeviceEntry> inputs;
  std::vector<DeviceEntry> outputs;
  bool loopback_supported = true;
  std::string host;
  std::string default_input;
  std::string default_output;
  std::string system_mic;
  std::string system_phones;
};

ojson to_json(const DeviceEntry& e);
ojson to_json(const DeviceList& l);

// `mic_loaded` answers whether the virtual microphone exists on the sound server.
DeviceList build_device_list(AudioHost& host, bool mic_loaded);
// The real thing: the process-wide host and the sound server.
DeviceList build_device_list();

// The view command list_devices: the list in its JSON form. Blocking; the
// dispatcher runs it on the blocking pool.
ojson list_devices();

// What `--list-devices` prints: the JSON form with a two-space indent and a
// line feed; returns the exit status (0).
int run_list_devices_cli();

// For tests: forgets the remembered real defaults.
void reset_last_real_defaults();

}  // namespace velmora::audio
