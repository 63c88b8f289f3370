/*
 * Chooses the base address for room links and puts the finished link on the clipboard.
 * copy_room_link_to_clipboard needs a running room id first, then a base from room_link_base, and
 * returns the link once the write has succeeded.
 */
#include "desktop/tray/room_link.hpp"

#include "base/common/text.hpp"

#include "base/common/paths.hpp"
#include "base/common/web_url.hpp"
#include "engine/engine.hpp"
#include "velmora/build_config.hpp"

namespace velmora::tray {

namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A plain "https://host" address whose host is the maker's domain or one of its subdomains.
bool is_maker_address(std::string_view w, std::string_view maker_domain) {
  constexpr std::string_view scheme = "https://";
  if (maker_domain.empty() || w.size() <= scheme.size() || w.substr(0, scheme.size()) != scheme) return false;
  std::string_view host = w.substr(scheme.size());
  if (host.find('/') != std::string_view::npos || host.find(':') != std::string_view::npos) return false;
  const std::string h = ascii_lower(host);
  const std::string d = ascii_lower(maker_domain);
  // With the domain "site.test", the host "app.site.test" passes because a dot stands before the
  // matching tail, while "mysite.test" has a "y" there and is refused.
  if (h == d) return true;
  return h.size() > d.size() + 1 && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
         h[h.size() - d.size() - 1] == '.';
}

}  // namespace

std::string room_link_base(std::string_view events_env, std::string_view web_base, std::string_view builtin_events,
                           std::string_view maker_domain) {
  std::string_view env = trim_ascii_space(events_env);
  // The environment value wins over the rest, but a value that does not start with "http" is
  // ignored.
  if (env.substr(0, 4) == "http") return std::string(strip_trailing_slashes(env));
  std::string_view w = strip_trailing_slashes(trim_ascii_space(web_base));
  if (w.empty() || is_maker_address(w, maker_domain)) {
    // Without a configured events service the web address itself serves the links.
    std::string_view b = strip_trailing_slashes(trim_ascii_space(builtin_events));
    // An empty built-in base falls through to the web address, which may itself be empty; the
    // caller turns that into an error.
    if (!b.empty()) return std::string(b);
  }
  return std::string(w);
}

std::expected<std::string, std::string> copy_room_link_to_clipboard(AppHandle& app, const ClipboardWrite& write) {
  const std::string id = engine::running_room_id(app);
  if (id.empty()) return std::unexpected(std::string(kNoRoomForLink));
  const std::string base = room_link_base(env_or_empty("VELMORA_EVENTS_URL"), engine::web_base_url(),
                                          buildcfg::kEventsUrl, maker_web_domain());
  if (base.empty()) return std::unexpected(std::string("endereço dos links de sala não configurado"));
  // The base has no trailing slash left, so the join gives a single one.
  std::string link = base + "/s/" + id;
  if (auto r = write(link); !r) return std::unexpected(r.error());
  return link;
}

}  // namespace velmora::tray
