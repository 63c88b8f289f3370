#include "base/common/web_url.hpp"

#include "base/common/text.hpp"

#include "velmora/build_config.hpp"

#include <cstdlib>

namespace velmora {

namespace {

constexpr const char* kMakerWebUrl = "https://app.velmora.com";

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

std::string web_base_url() {
  if (const char* v = std::getenv("VELMORA_WEB_URL")) {
    std::string_view t = trim_ascii_space(v);
    if (acceptable_web_base(t)) {
      while (!t.empty() && t.back() == '/') t.remove_suffix(1);
      return std::string(t);
    }
  }
  std::string_view built = trim_ascii_space(buildcfg::kWebUrl);
  while (!built.empty() && built.back() == '/') built.remove_suffix(1);
  return acceptable_web_base(built) ? std::string(built) : std::string(kMakerWebUrl);
}

}  // namespace velmora
