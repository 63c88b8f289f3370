#pragma once
// The web application's base address: one rule for every user of it (the
// views' address, the session-ticket requests that carry the access token,
// open_web and the room links).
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

// VELMORA_WEB_URL trimmed of white space and of every trailing "/" when it is
// acceptable, else the built-in address (the build's, or the maker's).
std::string web_base_url();

}  // namespace velmora
