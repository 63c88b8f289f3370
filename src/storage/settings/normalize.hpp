#pragma once
// The one repair step every loaded or received Settings record passes before
// anybody uses or stores it.
#include "storage/settings/settings.hpp"

#include <string_view>
#include <vector>

namespace velmora {

// Repairs values the system cannot use, pins the values users no longer
// change, lays VT_SERVER_URL / VT_FORCE_ENV / VT_TOKEN / VT_VOICE_ID over the
// record and cleans the voices and notifications. Reads the environment on
// every call.
Settings normalize_settings(Settings s);

// Drops malformed and repeated entries, newest first by `at`, at most 50.
std::vector<AppNotification> normalize_notifications(std::vector<AppNotification> list);

// "velmora:speaker" in any ASCII case with white space around it.
bool is_speaker_marker(std::string_view text);

}  // namespace velmora
