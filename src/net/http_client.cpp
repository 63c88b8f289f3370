/*
 * Sends one blocking JSON POST through libcurl, with a fresh handle for each call. The answer's
 * pieces are gathered into a local string and moved into the result once the transfer succeeds. An
 * HTTP error status such as 404 still counts as an answer; failures are reserved for set-up,
 * time-out and transport.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace velmora::net {
namespace {

// Runs the global set-up once, even when several threads make their first request together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may call this several times per answer, so it appends. Returning a count other than the
// one received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

struct CurlDel { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
struct ListDel { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };

}  // namespace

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
  std::unique_ptr<curl_slist, ListDel> headers(raw);

  std::string body;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so json_body must stay unchanged until the
  // transfer ends. The explicit size below spares it from looking for a terminating zero.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  // Keeps libcurl from using signals for time-outs, which matters when requests run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned to the caller with its 3xx status, so the body and token are not sent
  // on to another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(HttpFailure{HttpFailure::Kind::Timeout, curl_easy_strerror(rc)});
  if (rc != CURLE_OK) return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, curl_easy_strerror(rc)});
  HttpAnswer out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(body);
  return out;
}

}  // namespace velmora::net
