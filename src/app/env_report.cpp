#include "app/env_report.hpp"

#include "base/common/json.hpp"
#include "base/common/text.hpp"

#include "app/deep_links.hpp"
#include "app/state.hpp"
#include "base/common/paths.hpp"
#include "base/common/web_url.hpp"
#include "storage/settings/language.hpp"
#include "velmora/build_config.hpp"

#include <cstdlib>

namespace velmora::app {

namespace {
// Value of a variable that is set, unchanged (may be empty).
std::optional<std::string> env_raw(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}
}  // namespace

std::string env_or_default(const char* name, const std::string& fallback) {
  if (auto v = env_raw(name)) {
    std::string t(trim_ascii_space(*v));
    if (!t.empty()) return t;
  }
  return std::string(trim_ascii_space(fallback));
}

std::pair<std::string, std::string> backend_config() {
  return {env_or_default("VT_SUPABASE_URL", buildcfg::kSupabaseUrl),
          env_or_default("VT_SUPABASE_ANON_KEY", buildcfg::kSupabaseAnonKey)};
}

std::string web_base_url() { return velmora::web_base_url(); }

bool production_config_missing(bool release, const std::string& url, const std::string& key) {
  // A development build runs the views on their demo back end instead; only a
  // release build without the back end has nothing to offer but the notice.
  const bool configured = url.size() >= 8 && url.starts_with("https://") && key.size() >= 20;
  return release && !configured;
}

json app_info() {
  auto [url, key] = backend_config();
  json j;  // byte-ordered keys
  j["version"] = kAppVersion;
  j["callShortcut"] = call_shortcut_global().load();
  j["devPhone"] = false;
  j["platform"] = "linux";
  j["loopbackSupported"] = true;
  j["bar"] = {{"margin", 32.0}, {"width", 190.0}, {"height", 101.0}};
  auto dev_view = env_raw("VT_ISLAND_VIEW");
  j["devView"] = dev_view ? json(*dev_view) : json(nullptr);
  // The addresses as every native user of them reads them: the views offer
  // what opens on them only when the build has them.
  j["webUrl"] = web_base_url();
  j["roomsUrl"] = velmora::rooms_base_url();
  j["systemLocale"] = ui_language();
  j["supabaseUrl"] = url;
  j["supabaseAnonKey"] = key;
  j["serverUrlOverride"] = env_raw("VT_SERVER_URL").value_or("");
  j["deepLinkScheme"] = "velmora";
  auto force = env_raw("VT_FORCE_PHASE");
  j["forcePhase"] = force ? json(*force) : json(nullptr);
  j["systemLang"] = system_language();
  j["releaseBuild"] = buildcfg::kRelease;
  j["productionConfigMissing"] = production_config_missing(buildcfg::kRelease, url, key);
  j["updateAuto"] = env_raw("VT_UPDATE_AUTO") == std::optional<std::string>("1");
  j["vbcableUrl"] = buildcfg::kVbcableUrl;
  j["vbcableTermsUrl"] = buildcfg::kVbcableTermsUrl;
  return j;
}

}  // namespace velmora::app
