#include "desktop/meeting/site.hpp"

#include "base/common/text.hpp"
#include "base/common/web_url.hpp"

#include "desktop/meeting/text.hpp"

#include <glib.h>

#include <mutex>

namespace velmora::meeting {

namespace {

std::mutex& site_mu() {
  static std::mutex mu;
  return mu;
}

MeetingSite& site_slot() {
  static MeetingSite site = built_in_meeting_site();
  return site;
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

void set_meeting_site(MeetingSite site) {
  std::lock_guard lock(site_mu());
  site_slot() = std::move(site);
}

MeetingSite meeting_site() {
  std::lock_guard lock(site_mu());
  return site_slot();
}

MeetingSite built_in_meeting_site() {
  // The addresses the views use, by the same rule: a rooms page they open is a
  // page this window shows.
  MeetingSite s;
  s.rooms_url = rooms_base_url();
  s.web_domain = maker_web_domain(s.rooms_url, web_base_url());
  return s;
}

bool meeting_url_allowed(std::string_view url, std::string_view web_domain) {
  bool https;
  if (url.starts_with("https://")) {
    https = true;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    https = false;
    url.remove_prefix(7);
  } else {
    return false;
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string host = ascii_lower(authority.substr(0, authority.find(':')));
  if (host == "localhost" || host == "127.0.0.1") return true;
  if (!https) return false;
  const std::string domain = ascii_lower(web_domain);
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool meeting_url_allowed(std::string_view url) { return meeting_url_allowed(url, meeting_site().web_domain); }

namespace {
struct Origin {
  std::string scheme, host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};

// The scheme, host and port of an address, lower-cased, with the scheme's
// default port written out; none when it has no host.
std::optional<Origin> origin_of(std::string_view url) {
  const std::string text(url);
  GUri* u = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!u) return std::nullopt;
  const char* scheme = g_uri_get_scheme(u);
  const char* host = g_uri_get_host(u);
  std::optional<Origin> out;
  if (scheme && host && *host) {
    Origin o{ascii_lower(scheme), ascii_lower(host), g_uri_get_port(u)};
    if (o.port < 0) o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : -1;
    out = std::move(o);
  }
  g_uri_unref(u);
  return out;
}
}  // namespace

bool meeting_devices_allowed(std::string_view url, const MeetingSite& site) {
  const auto o = origin_of(url);
  if (!o) return false;
  // The maker's own sites, over https only.
  const std::string domain = ascii_lower(site.web_domain);
  if (o->scheme == "https" && !domain.empty() &&
      (o->host == domain || (o->host.size() > domain.size() + 1 && o->host.ends_with("." + domain))))
    return true;
  // The rooms site's own origin, whatever it is (a local one in development).
  const auto rooms = origin_of(site.rooms_url);
  return rooms && *o == *rooms;
}

std::string rooms_signin_url(const MeetingSite& site) {
  if (site.rooms_url.empty()) return {};
  return site.rooms_url + "/login?next=%2Fnew%3Fembed%3Dapp";
}

std::optional<std::string> meeting_room(std::string_view raw) {
  std::string_view room = trim_unicode_space(raw);
  if (room.empty()) return std::nullopt;
  if (room == "new") return std::string(room);
  if (room.size() < 4 || room.size() > 64) return std::nullopt;
  for (char c : room)
    if (!is_alnum(c) && c != '-' && c != '_') return std::nullopt;
  return std::string(room);
}

bool absolute_url(std::string_view url) {
  // No white space or control characters anywhere in an address we navigate to.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  const std::string text(url);
  GUri* u = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!u) return false;
  const char* host = g_uri_get_host(u);
  const bool ok = host && *host;
  g_uri_unref(u);
  return ok;
}

}  // namespace velmora::meeting
