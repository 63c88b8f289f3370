/*
 * Fetches over HTTP with libcurl: http_get collects a bounded reply in memory, download_file
 * streams a body to disk. Both check the address, initialise curl and set the shared options plus
 * their own limits before a blocking curl_easy_perform. Meanwhile curl calls the callbacks, which
 * reach their state through a user pointer. A body callback stops the transfer by returning
 * CURL_WRITEFUNC_ERROR; curl then reports just a write error, so the callback first notes the
 * cause in that state, and the caller reads it before the curl code.
 */
#include "updater/http.hpp"

#include "updater/url.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>

namespace velmora::updater {

namespace {

// Must run before the first easy handle is made; call_once makes concurrent first requests wait
// for the one initialisation.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string user_agent() { return "velmora-updater"; }

// Options shared by both transfers. Every address is checked before use; after
// a redirect only https is allowed, so a manifest or package on https can never
// be fetched over plain http.
void common_options(CURL* c, const std::string& url, curl_slist* headers, const HttpOptions& opt, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // curl keeps only the pointers to this list and to errbuf, so both must outlive the transfer.
  // String options are copied, which is why the temporary user agent below is enough.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps curl from using signals for its timeouts, which would disturb a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, opt.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent().c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (!opt.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opt.ca_file.c_str());
}

std::string transfer_error(CURLcode rc, const char* errbuf) {
  // The first address was checked before the request, so this can only be a redirect.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return "update request failed: redirected to an address that is not https";
  // errbuf holds the more specific text but may be empty, and then the general text for the code
  // is used.
  std::string detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
  return "update request failed: " + detail;
}

struct ManifestBody {
  std::string text;
  std::uint64_t max = 0;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<ManifestBody*>(user);
  // Tested before appending, so text never grows past max; a body of exactly max bytes is
  // accepted.
  if (body->text.size() + size * n > body->max) {
    // Stop reading at once: a body over the bound is never kept whole.
    body->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  body->text.append(data, size * n);
  return size * n;
}

// Shared by on_header and on_body during one transfer. curl, fd and progress are borrowed from
// download_file; refused_status, write_errno and too_large record why on_body stopped.
struct DownloadState {
  CURL* curl = nullptr;
  int fd = -1;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  const DownloadProgress* progress = nullptr;
  std::uint64_t max = 0;
  long refused_status = 0;
  int write_errno = 0;
  bool too_large = false;
};

// Content-Length of the final response: a new status line starts a new response
// (after a redirect), so it forgets what an earlier one announced.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<DownloadState*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    st->total.reset();
    return size * n;
  }
  // A line that is not a valid Content-Length leaves total as it was. Without one, total stays
  // empty and progress is reported without a total.
  if (auto v = content_length_of(line)) st->total = v;
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* st = static_cast<DownloadState*>(user);
  long status = 0;
  curl_easy_getinfo(st->curl, CURLINFO_RESPONSE_CODE, &status);
  // The status is checked before anything is written, so the text of an error page never lands in
  // the package file.
  if (status < 200 || status > 299) {
    st->refused_status = status;
    return CURL_WRITEFUNC_ERROR;
  }
  size_t len = size * n;
  // The announced length can refuse the package at its first bytes; the running sum covers a
  // missing or false one. With max 100 and 90 bytes stored, a piece of 20 makes 110 and is dropped
  // whole.
  if ((st->total && *st->total > st->max) || st->downloaded + len > st->max) {
    st->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const char* p = data;
  size_t left = len;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    ssize_t w = ::write(st->fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      st->write_errno = errno;
      return CURL_WRITEFUNC_ERROR;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  st->downloaded += len;
  // Runs inside the transfer, on the thread that called download_file, so a slow callback holds up
  // the download. An empty function is skipped.
  if (*st->progress) (*st->progress)(st->downloaded, st->total);
  return len;
}

}  // namespace

std::optional<std::uint64_t> content_length_of(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  // The size test comes first so that the comparison stays within the line, which need not end in
  // NUL. Header names are matched in any case.
  if (line.size() <= kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0) return std::nullopt;
  std::string_view v = line.substr(kName.size());
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  std::uint64_t value = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // The whole rest must be digits: "Content-Length: 42\r\n" is trimmed to "42" and gives 42, while
  // "42x", "-1", an empty value or one over 64 bits gives nullopt.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return value;
}

std::expected<HttpReply, std::string> http_get(const std::string& url, const std::string& accept,
                                               const HttpOptions& opt) {
  if (auto ok = check_transport(url); !ok) return std::unexpected(ok.error());
  ensure_curl();
  std::unique_ptr<CURL, EasyDeleter> c(curl_easy_init());
  if (!c) return std::unexpected("update request failed: out of memory");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  char errbuf[CURL_ERROR_SIZE] = {0};
  ManifestBody body;
  body.max = opt.max_manifest_bytes;
  common_options(c.get(), url, headers.get(), opt, errbuf);
  // Bounds the whole request, unlike the stall limit used for packages.
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, opt.request_timeout_s);
  // An answer that announces more is refused before its body.
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_manifest_bytes));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(c.get());
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(
        fmt::format("update request failed: the manifest is larger than {} bytes", opt.max_manifest_bytes));
  if (rc != CURLE_OK) return std::unexpected(transfer_error(rc, errbuf));
  HttpReply reply;
  // An HTTP error status is not a failure here: the caller gets it with the body and has to judge
  // it.
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(body.text);
  return reply;
}

std::expected<std::uint64_t, std::string> download_file(const std::string& url, const std::filesystem::path& dest,
                                                        const HttpOptions& opt, const DownloadProgress& progress) {
  if (auto ok = check_transport(url); !ok) return std::unexpected(ok.error());
  ensure_curl();
  std::unique_ptr<CURL, EasyDeleter> c(curl_easy_init());
  if (!c) return std::unexpected("update request failed: out of memory");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept: application/octet-stream"));

  // An existing file is emptied, and a symbolic link as the last path component makes the open
  // fail. After a later error dest may hold a partial package, which is not deleted here.
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot store the update: " + std::string(std::strerror(errno)));
  DownloadState st;
  st.curl = c.get();
  st.fd = fd;
  st.progress = &progress;
  st.max = opt.max_package_bytes;

  char errbuf[CURL_ERROR_SIZE] = {0};
  common_options(c.get(), url, headers.get(), opt, errbuf);
  // There is no limit on the total time: the transfer ends only if it stays below stall_bytes per
  // second for stall_s seconds, so a large package may take long on a slow line.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, opt.stall_s);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, opt.stall_bytes);
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_package_bytes));
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &st);
  CURLcode rc = curl_easy_perform(c.get());
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  bool synced = ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno; it is used only when fsync failed.
  int sync_errno = errno;
  ::close(fd);

  // The causes noted by on_body come before rc, which would show them all as the same write error.
  if (st.refused_status != 0)
    return std::unexpected("Download request failed with status: " + std::to_string(st.refused_status));
  if (st.write_errno != 0)
    return std::unexpected("cannot store the update: " + std::string(std::strerror(st.write_errno)));
  if (st.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(fmt::format("the update package is larger than {} bytes", opt.max_package_bytes));
  if (rc != CURLE_OK) return std::unexpected(transfer_error(rc, errbuf));
  // A failure status with an empty body never reaches the body callback.
  if (status < 200 || status > 299)
    return std::unexpected("Download request failed with status: " + std::to_string(status));
  if (!synced) return std::unexpected("cannot store the update: " + std::string(std::strerror(sync_errno)));
  return st.downloaded;
}

}  // namespace velmora::updater
