/*
 * Splits web addresses into scheme, user information, host and port, and on that basis settles
 * which base addresses the application uses. A setting comes from the environment or, failing
 * that, from the build, and must pass acceptable_web_base either way. The maker's domain is then
 * derived from the two configured bases. Where no acceptable address is found, the result is an
 * empty string, not an error.
 */
#include "base/common/web_url.hpp"

#include "base/common/text.hpp"

#include "velmora/build_config.hpp"

#include <cstdlib>

namespace velmora {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_ipv6_char(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

}  // namespace

std::optional<UrlAuthority> parse_url_authority(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  UrlAuthority out;
  out.scheme = std::string(url.substr(0, sep));
  std::string_view authority = url.substr(sep + 3);
  // Cut before the search for "@", so that one in a path or query is not taken for user
  // information.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The host follows the last "@": everything before it is user information.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_userinfo = true;
    out.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay in the host, which is why later comparisons use "[::1]".
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2))
      if (!is_ipv6_char(c)) return std::nullopt;
    authority.remove_prefix(close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
    for (char c : host)
      if (!is_name_char(c)) return std::nullopt;
    authority.remove_prefix(host.size());
  }
  if (host.empty() || host == "[]") return std::nullopt;
  if (!authority.empty()) {
    // Only a port may follow the host: "[::1]x" ends here.
    if (authority.front() != ':') return std::nullopt;
    authority.remove_prefix(1);
    if (authority.size() > 5) return std::nullopt;
    for (char c : authority)
      if (c < '0' || c > '9') return std::nullopt;
    out.port = std::string(authority);
  }
  out.host = std::string(host);
  return out;
}

bool acceptable_web_base(std::string_view url) {
  auto a = parse_url_authority(url);
  if (!a || a->has_userinfo) return false;
  if (a->scheme == "https") return true;
  return a->scheme == "http" && (a->host == "localhost" || a->host == "127.0.0.1" || a->host == "[::1]");
}

std::string configured_address(const char* variable, std::string_view built) {
  auto usable = [](std::string_view v) -> std::optional<std::string> {
    v = trim_ascii_space(v);
    // Checked before the slashes go: an accepted address has a host, so stripping cannot eat into
    // "://".
    if (!acceptable_web_base(v)) return std::nullopt;
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    return std::string(v);
  };
  if (const char* v = std::getenv(variable))
    if (auto a = usable(v)) return *a;
  // A variable that is set but refused ends up here just like an unset one.
  return usable(built).value_or(std::string());
}

std::string web_base_url() { return configured_address("VELMORA_WEB_URL", buildcfg::kWebUrl); }

std::string rooms_base_url() { return configured_address("VELMORA_ROOMS_URL", buildcfg::kRoomsUrl); }

std::string maker_web_domain(std::string_view rooms_url, std::string_view web_url) {
  auto host_of = [](std::string_view url) -> std::string {
    auto a = parse_url_authority(url);
    return a ? ascii_lower(a->host) : std::string();
  };
  const std::string rooms = host_of(rooms_url);
  // host_of folds case, so "LOCALHOST" matches too; a local rooms site leaves the choice to the
  // web address.
  const bool local = rooms == "localhost" || rooms == "127.0.0.1" || rooms == "[::1]";
  if (!rooms.empty() && !local) {
    // "rooms.example.com" stands on "example.com"; "example.com" and an address are their own.
    const bool address = rooms.front() == '[' || rooms.find_first_not_of("0123456789.") == std::string::npos;
    if (address) return rooms;
    const auto dot = rooms.find('.');
    // The second dot is required so that a bare domain is not cut to its last label:
    // "a.b.example.com" gives "b.example.com", while "example.com" stays whole.
    if (dot != std::string::npos && rooms.find('.', dot + 1) != std::string::npos) return rooms.substr(dot + 1);
    return rooms;
  }
  return host_of(web_url);
}

std::string maker_web_domain() { return maker_web_domain(rooms_base_url(), web_base_url()); }

}  // namespace velmora
