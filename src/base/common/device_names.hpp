#pragma once
// The rules on device names that every module shares: Unicode lower case and
// trimming, which names are virtual devices or a cable's playback side, the
// loose form names are compared in, and the repair of names that were
// UTF-8-encoded twice. Nothing here touches a device: the settings
// normalisation, the device layer and the audio tests apply the same rules.
#include "base/common/text.hpp"

#include <string>
#include <string_view>

namespace velmora {

std::string lower_unicode(std::string_view s);  // Unicode lower case of UTF-8 text

// A virtual cable, mixer or one of the system's own virtual devices, by the
// words in its lower-cased name.
bool is_virtual_device(std::string_view name);
// Trimmed, lower case, without the "2- " numbering some systems put before
// devices of the same name (at the start and right after an opening parenthesis).
std::string normalize_device_name(std::string_view name);
// True when the name is the playback side of a cable ("CABLE Input", with or
// without the outside vendor's suffix, or "Velmora Phone"), the device an
// application plays into so that the cable's other side records it.
bool find_cable_output(std::string_view name);
// A name that was UTF-8-encoded twice comes back as it was meant; any other
// name (encoded once, beyond Latin-1, or not UTF-8 at all) comes back unchanged.
std::string repair_double_utf8(std::string_view name);

}  // namespace velmora
