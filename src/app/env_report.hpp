#pragma once
// What the views learn about the native side and its environment (`app_info`),
// and the addresses of the outside services.
#include "base/common/json_fwd.hpp"

#include <string>
#include <utility>

namespace velmora::app {

// The trimmed variable when it is set and not blank, else the trimmed default.
std::string env_or_default(const char* name, const std::string& fallback);

// (back-end base URL, anonymous key): VT_SUPABASE_URL / VT_SUPABASE_ANON_KEY, else the build's.
std::pair<std::string, std::string> backend_config();

// The web application's base address (the one rule of base/common/web_url.hpp,
// shared with the engine's session tickets and the room links).
std::string web_base_url();

// Whether a build lacks the back-end configuration it would need: only a
// release build counts (url https, key of at least 20 bytes).
bool production_config_missing(bool release, const std::string& url, const std::string& key);

// The `app_info` reply; keys in ascending byte order.
json app_info();

}  // namespace velmora::app
