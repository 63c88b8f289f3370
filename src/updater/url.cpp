/*
 * Judges and rewrites addresses with libcurl's URL parser, so that decisions rest on the parsed
 * scheme and host and not on how the text begins. normalise_url and check_transport both go
 * through parse and read single components with part; fill_template works on plain text and parses
 * nothing.
 */
#include "updater/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace velmora::updater {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStrDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlStr = std::unique_ptr<char, CurlStrDeleter>;

// Text without a scheme fails, as no flag asks libcurl to guess one. CURLU_NON_SUPPORT_SCHEME
// accepts schemes libcurl cannot transfer, so the callers must check the scheme themselves.
std::expected<UrlPtr, std::string> parse(std::string_view text) {
  UrlPtr u(curl_url());
  if (!u) return std::unexpected("out of memory");
  std::string s(text);
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected("invalid address \"" + s + "\"");
  return u;
}

// A missing component comes back as an empty string. libcurl allocates the text, and `owned` frees
// it after the copy.
std::string part(CURLU* u, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, 0) != CURLUE_OK || !raw) return {};
  CurlStr owned(raw);
  return std::string(raw);
}

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::expected<std::string, std::string> normalise_url(std::string_view text) {
  auto u = parse(text);
  if (!u) return std::unexpected(u.error());
  std::string scheme = part(u->get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return std::unexpected("invalid address \"" + std::string(text) + "\"");
  if (part(u->get(), CURLUPART_HOST).empty()) return std::unexpected("invalid address \"" + std::string(text) + "\"");
  return part(u->get(), CURLUPART_URL);
}

std::expected<void, std::string> check_transport(std::string_view url) {
  auto u = parse(url);
  if (!u) return std::unexpected(u.error());
  std::string scheme = part(u->get(), CURLUPART_SCHEME);
  // The host excludes port and user info: localhost with a port passes, while a loopback name in
  // front of an "@" is not taken for the host.
  std::string host = part(u->get(), CURLUPART_HOST);
  if (host.empty()) return std::unexpected("invalid address \"" + std::string(url) + "\"");
  if (scheme == "https") return {};
  if (scheme == "http" && (host == "127.0.0.1" || host == "localhost")) return {};
  return std::unexpected("plain http is allowed only on the loopback host, use https: " + std::string(url));
}

std::string fill_template(std::string_view url, const TemplateValues& v) {
  std::string s(url);
  const std::pair<std::string_view, const std::string*> names[] = {
      {"current_version", &v.current_version},
      {"target", &v.target},
      {"arch", &v.arch},
      {"bundle_type", &v.bundle_type},
  };
  for (const auto& [name, value] : names) {
    std::string n(name);
    replace_all(s, "{{" + n + "}}", *value);
    replace_all(s, "%7B%7B" + n + "%7D%7D", *value);
    replace_all(s, "%7b%7b" + n + "%7d%7d", *value);
  }
  return s;
}

}  // namespace velmora::updater
