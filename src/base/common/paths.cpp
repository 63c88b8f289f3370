/*
 * Builds each application folder from its XDG variable or a fallback under the home directory,
 * reading the environment anew on each call and creating nothing on disk.
 */
#include "base/common/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velmora {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

namespace {
std::filesystem::path home_dir() {
  std::string h = env_or_empty("HOME");
  if (!h.empty()) return h;
  // Reached when HOME is unset or empty; getpwuid may return null, which leaves /tmp.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::filesystem::path base_dir(const char* var, const char* fallback) {
  std::string v = env_or_empty(var);
  // The XDG rules ignore relative values.
  if (!v.empty() && v.front() == '/') return v;
  // The fallback must stay relative, because operator/ drops the left side when the right one is
  // absolute.
  return home_dir() / fallback;
}
}  // namespace

std::filesystem::path app_data_dir() { return base_dir("XDG_DATA_HOME", ".local/share") / kAppId; }
std::filesystem::path app_config_dir() { return base_dir("XDG_CONFIG_HOME", ".config") / kAppId; }
std::filesystem::path app_cache_dir() { return base_dir("XDG_CACHE_HOME", ".cache") / kAppId; }

}  // namespace velmora
