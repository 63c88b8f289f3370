/*
 * Runs one blocking HTTP exchange per call on a fresh libcurl handle. Both entry points set the
 * URL and method, then pass the handle to perform, which adds the shared options and callbacks,
 * runs the transfer and turns its outcome into an answer or a failure. The callbacks work on one
 * Transfer on perform's stack, which gathers headers and body and notes a broken size bound.
 */
#include "base/net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace velmora::net {
namespace {

// Concurrent first requests wait here until the single curl_global_init has finished, so no handle
// is made before it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpOptions* options = nullptr;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Tells collect's own abort apart from other failures: libcurl reports it only as a write error.
  bool too_large = false;

  // libcurl gives -1 for an unknown length, which must not reach the unsigned cast; such a body is
  // bounded only by collect's running total.
  bool announced_too_large() const {
    curl_off_t len = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK) return false;
    return len > 0 && static_cast<std::uint64_t>(len) > options->max_body;
  }
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  // Checked before appending: with a limit of 1048576 and 1048000 bytes held, a piece of 576 still
  // fits and one of 577 is refused.
  if (t.announced_too_large() || t.body.size() + len > t.options->max_body) {
    // Stop reading at once: a body over the limit is never kept whole.
    t.too_large = true;
    return 0;
  }
  t.body.append(data, len);
  return len;
}

size_t collect_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // A new status line starts another answer (an interim 1xx): only the final
  // answer's fields count.
  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    return size * n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto colon = line.find(':');
  // The blank line that ends the header block has no colon and is skipped, but its full length is
  // still returned, since any other count aborts the transfer.
  if (colon == std::string_view::npos) return size * n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  return size * n;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which perform maps to
// Cancelled.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  return t.options->cancelled && t.options->cancelled() ? 1 : 0;
}

struct CurlDel {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDel {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::expected<HttpAnswer, HttpFailure> perform(CURL* c, const HttpOptions& options) {
  // The handle keeps pointers to this local, so it must not be run again once perform has
  // returned.
  Transfer t;
  t.curl = c;
  t.options = &options;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  if (options.cancelled) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // libcurl leaves progress calls off by default; without this the cancel check would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Keeps libcurl from using signals for time-outs, which is unsafe with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back to the caller as an ordinary 3xx answer.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());

  CURLcode rc = curl_easy_perform(c);
  // Tested before the other codes so that collect's abort is not reported as Transport; the second
  // half catches an announced length when no body arrived.
  if (t.too_large || (rc == CURLE_OK && t.announced_too_large()))
    return std::unexpected(HttpFailure{HttpFailure::Kind::TooLarge, "answer larger than allowed"});
  if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(HttpFailure{HttpFailure::Kind::Cancelled, "cancelled"});
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(HttpFailure{HttpFailure::Kind::Timeout, curl_easy_strerror(rc)});
  if (rc != CURLE_OK) return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, curl_easy_strerror(rc)});
  // HTTP error statuses such as 404 also end up here, as answers.
  HttpAnswer out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(t.body);
  out.headers = std::move(t.headers);
  return out;
}

}  // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  // Stored names are already lower-cased by collect_header, so only the wanted one needs it.
  const std::string want = lower(name);
  for (const auto& [k, v] : headers)
    if (k == want) return v;
  return std::nullopt;
}

std::expected<HttpAnswer, HttpFailure> post_json(const std::string& url, const std::string& json_body,
                                                 const std::string& bearer_token, const HttpOptions& options) {
  global_init();
  std::unique_ptr<CURL, CurlDel> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Kind::Setup, "curl_easy_init falhou"});

  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, "Content-Type: application/json");
  raw = curl_slist_append(raw, "Accept: application/json");
  std::string auth;
  if (!bearer_token.empty()) {
    auth = "Authorization: Bearer " + bearer_token;
    raw = curl_slist_append(raw, auth.c_str());
  }
  // libcurl copies the strings but not the list, which must live until perform returns.
  std::unique_ptr<curl_slist, ListDel> headers(raw);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The body is not copied either; the explicit size lets it contain null bytes.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  return perform(c, options);
}

std::expected<HttpAnswer, HttpFailure> get(const std::string& url, const HttpOptions& options) {
  global_init();
  std::unique_ptr<CURL, CurlDel> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Kind::Setup, "curl_easy_init falhou"});
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  return perform(c, options);
}

}  // namespace velmora::net
