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

// That step without the environment's overrides (the record as it is stored).
Settings repair_settings(Settings s);
// The environment's part of that step: VT_SERVER_URL (over an empty address,
// one holding "<pod>", or any with VT_FORCE_ENV), VT_TOKEN and VT_VOICE_ID
// (over empty values). They hold for the run and are never stored.
Settings apply_environment_overrides(Settings s);
// The record to store: where the environment laid a value over the stored
// record `stored` and the record still holds that value, the stored value
// comes back.
Settings without_environment_overrides(Settings s, const Settings& stored);

// Drops malformed and repeated entries, newest first by `at`, at most 50.
std::vector<AppNotification> normalize_notifications(std::vector<AppNotification> list);

// "velmora:speaker" in any ASCII case with white space around it.
bool is_speaker_marker(std::string_view text);

}  // namespace velmora
