#pragma once
// The addresses of the web application and of the rooms site: one rule for
// every user of them (the views' addresses, the session-ticket requests that
// carry the access token, open_web, the room links and the sites the meeting
// window may show). A build configured with neither has neither: nothing here
// falls back to an address the build was not given.
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The parts of an absolute "scheme://authority..." address that the rule
// looks at. Nothing is decoded; a malformed authority gives none.
struct UrlAuthority {
  std::string scheme;    // as written
  std::string userinfo;  // before an "@", empty when there is none
  bool has_userinfo = false;
  std::string host;  // a name, an IPv4 address, or "[...]" for IPv6
  std::string port;  // digits, empty when absent
};
std::optional<UrlAuthority> parse_url_authority(std::string_view url);

// Whether `url` may serve as the web application's base: "https://" with a
// plain host, or "http://" whose host is exactly localhost, 127.0.0.1 or [::1]
// (a development server on this machine). An address with user information
// ("http://localhost:1@evil.example" goes to evil.example) is never accepted.
bool acceptable_web_base(std::string_view url);

// The address of a setting: the variable trimmed of white space and of every
// trailing "/" when it is acceptable, else the build's value likewise, else
// empty (not configured).
std::string configured_address(const char* variable, std::string_view built);

// The web application's base address: VELMORA_WEB_URL, else the build's; empty
// when this build has none.
std::string web_base_url();

// The rooms web application's base address: VELMORA_ROOMS_URL, else the
// build's; empty when this build has none.
std::string rooms_base_url();

// The maker's web domain, the sites the meeting window may show: the parent
// domain of the rooms site's host (a subdomain of it; the host itself when it
// has no parent to give), else, with a rooms site on this machine or none, the
// web address's host; empty when neither address gives one.
std::string maker_web_domain(std::string_view rooms_url, std::string_view web_url);
std::string maker_web_domain();

}  // namespace velmora
