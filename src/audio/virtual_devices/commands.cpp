/*
 * Builds the table that ties the views' command names to the device functions. No entry reads its
 * JSON arguments, and all but list_devices convert their result with to_ordered.
 */
#include "audio/virtual_devices/commands.hpp"

#include "audio/devices/devices.hpp"
#include "audio/virtual_devices/virtual_devices.hpp"

namespace velmora::virtual_devices {

namespace {

// An error text passes through unchanged, so its kind and code stay splittable.
CommandResult ordered(std::expected<json, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return to_ordered(*r);
}

}  // namespace

// A null `translating` counts as no translation running. The pointer is captured by value, so the
// table can outlive this call.
std::vector<CommandEntry> device_commands(bool (*translating)(AppHandle&)) {
  // Each asks the sound server or runs its tools: they wait, on the blocking pool.
  return {
      {"list_devices", true, [](AppHandle&, const json&) -> CommandResult { return audio::list_devices(); }},
      {"vbcable_status", true, [](AppHandle&, const json&) -> CommandResult { return to_ordered(vbcable_status()); }},
      {"install_vbcable", true, [](AppHandle&, const json&) { return ordered(install_vbcable()); }},
      {"virtual_audio_status", true,
       [](AppHandle&, const json&) -> CommandResult { return to_ordered(virtual_audio_status()); }},
      {"install_driver", true,
       [translating](AppHandle& app, const json&) { return ordered(install_driver(translating && translating(app))); }},
  };
}

}  // namespace velmora::virtual_devices
