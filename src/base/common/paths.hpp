#pragma once
// The application's folders under the XDG base directories, named by its identifier.
#include <filesystem>
#include <string>

namespace velmora {

inline constexpr const char* kAppId = "com.velmora.desktop";
inline constexpr const char* kAppVersion = "0.3.31";
// The executable's file name, as the build, the installed desktop entry and the
// update packages name it.
inline constexpr const char* kExecutableName = "velmora-translate";

// $XDG_DATA_HOME, else $HOME/.local/share, then the identifier (settings.json, auth.json, logs/).
std::filesystem::path app_data_dir();
// $XDG_CONFIG_HOME, else $HOME/.config, then the identifier (vcam.json).
std::filesystem::path app_config_dir();
// $XDG_CACHE_HOME, else $HOME/.cache, then the identifier (avatar cache).
std::filesystem::path app_cache_dir();

// Environment variable, or empty when unset.
std::string env_or_empty(const char* name);

}  // namespace velmora
