// Packages served without a Content-Length (closed connection, chunked body):
// the download's total is unknown in every progress event, and the package is
// still complete, verified and installed.
#include "base/common/json.hpp"
#include "updater/http.hpp"
#include "updater/updater.hpp"

#include "support/loopback/http_server.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"
#include "updater/signing.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::TarEntry;

// A one-shot HTTP/1.1 server on 127.0.0.1 written on raw sockets, so that the
// response can leave out Content-Length. It answers each connection with the
// status line and headers given, then the body in pieces, then closes.
class RawServer {
 public:
  // Listens before the constructor returns, so `url()` is valid at once and a client may connect
  // even before the thread reaches accept; the kernel queues the connection meanwhile.
  RawServer(std::string head, std::vector<std::string> pieces) : head_(std::move(head)), pieces_(std::move(pieces)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which keeps parallel test runs from colliding. The
    // number is read back with getsockname below.
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)
      throw std::runtime_error("raw server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last because `serve()` uses the listening socket. The thread holds `this`, so the
    // object must stay where it is until the destructor has joined.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    // The order matters. The flag stops the loop after a connection in progress, shutdown wakes a
    // thread blocked in accept4, and only after the join is the descriptor closed, so the thread
    // cannot be left accepting on a number that has been reused.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string last_request() const {
    // The server thread writes `request_`, so it is copied out under the lock.
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  // Connections are handled one after another on this thread. A client that keeps its side open
  // holds up the next connection, and also the destructor's join.
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // A request head may arrive in several reads, so they are gathered until the blank line that
      // ends it. A request body is not waited for, which is enough for the GET downloads made
      // here.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      {
        // Stored before the reply goes out, so a test that has received the response can already
        // read the request that led to it.
        std::lock_guard lock(mu_);
        request_ = req;
      }
      send_all(c, head_);
      for (const auto& p : pieces_) send_all(c, p);
      ::shutdown(c, SHUT_WR);
      // The write side is closed first, which tells the client the body has ended when there is no
      // length. Draining until the client closes avoids a close with unread input, which could
      // reset the connection and lose the tail of the response.
      while (::recv(c, buf, sizeof buf, 0) > 0) {}
      ::close(c);
    }
  }
  static void send_all(int c, const std::string& s) {
    std::size_t at = 0;
    while (at < s.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
      // hung up into an error return; otherwise SIGPIPE would end the test program.
      ssize_t n = ::send(c, s.data() + at, s.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

  std::string head_;
  std::vector<std::string> pieces_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards `request_` alone; `head_` and `pieces_` do not change once the thread runs. It is
  // mutable so that the const getter can lock it.
  mutable std::mutex mu_;
  std::string request_;
};

std::vector<std::string> split(const std::string& s, std::size_t parts) {
  std::vector<std::string> out;
  // Rounding up keeps the count within `parts`: 100 bytes in 8 parts gives a step of 13, so seven
  // pieces of 13 and one of 9. Short input may give fewer pieces, and empty input gives none.
  // `parts` must not be zero.
  std::size_t step = s.size() / parts + 1;
  for (std::size_t at = 0; at < s.size(); at += step) out.push_back(s.substr(at, step));
  return out;
}

std::string chunked(const std::vector<std::string>& pieces) {
  std::string out;
  // Each chunk is its size in hex, then the data, so 26 bytes are announced as "1a". Pieces must
  // not be empty, because a size of 0 ends the body; `split` produces none that are.
  for (const auto& p : pieces) out += fmt::format("{:x}\r\n", p.size()) + p + "\r\n";
  return out + "0\r\n\r\n";
}

struct Framing {
  // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  bool chunked;
};

class DownloadWithoutLength : public ::testing::TestWithParam<Framing> {};

INSTANTIATE_TEST_SUITE_P(Framings, DownloadWithoutLength,
                         ::testing::Values(Framing{"closed", false}, Framing{"chunked", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DownloadWithoutLength, EveryDownloadEventHasANullTotalAndTheUpdateInstalls) {
  // An override left in the environment would send the update check past the local manifest
  // server.
  unsetenv("VT_UPDATE_URL");
  test::TempDir dir;
  auto key = test::SigningKey::make(dir.path(), "release");
  fs::path package = dir / "pkg.tar.gz";
  // Incompressible content, so the package spans several pieces.
  std::string content;
  // A fixed start value gives the same content on every run. The top byte is taken because the low
  // bits of such a generator repeat after a short period and would compress well.
  for (std::uint32_t x = 1; content.size() < 400000; x = x * 1664525u + 1013904223u) content += char(x >> 24);
  test::write_tar_gz(package, {{TarEntry::File, "velmora-translate", content, 0755}});
  std::string bytes = slurp(package);
  std::string signature = key.sign(package);

  auto pieces = split(bytes, 8);
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  head += GetParam().chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
  // The chunked body is framed as a whole and sent as one piece, its inner chunks coming from the
  // split. The other case sends the raw pieces, and only the closed connection marks the end.
  RawServer raw(head, GetParam().chunked ? std::vector<std::string>{chunked(pieces)} : pieces);

  test::HttpServer manifests;
  ojson m = ojson::object();
  m["version"] = "0.4.0";
  m["url"] = raw.url("/pkg.tar.gz");
  m["signature"] = test::to_base64(signature);
  manifests.set_fallback([&](const test::HttpRequest&) { return test::HttpResponse::json(200, m.dump()); });

  // An older file already stands at the target, so the content check below proves a replacement
  // and not just a first write.
  fs::path target = dir / "opt/velmora-translate";
  fs::create_directories(target.parent_path());
  test::spit(target, "old version");

  test::RecordingApp app;
  UpdateSetup setup;
  setup.config = {{manifests.base_url() + "/u.json"}, key.pubkey_b64()};
  setup.options.install_target = target;
  setup.options.download_dir = dir / "downloads";
  std::vector<std::string> calls;
  InstallHooks hooks;
  // The hooks only record their names, which shows that quitting is requested before the restart
  // without ending the test process.
  hooks.set_quit_requested = [&] { calls.push_back("quit"); };
  hooks.restart_app = [&] { calls.push_back("restart"); };

  auto r = update_install(app, hooks, setup);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(target), content);
  EXPECT_EQ(calls, (std::vector<std::string>{"quit", "restart"}));
  EXPECT_NE(raw.last_request().find("\r\nAccept: application/octet-stream\r\n"), std::string::npos)
      << raw.last_request();

  auto events = app.events_named("vt://update-progress");
  ASSERT_GE(events.size(), 4u);  // at least two download events, then install and restart
  std::uint64_t last = 0;
  // The last two events belong to install and restart, so the loop covers the download events
  // only. Starting from 0, each must report strictly more than the one before, which rules out
  // repeated or empty progress reports.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    const auto& p = events[i].payload;
    EXPECT_EQ(p["stage"], "download");
    EXPECT_TRUE(p["total"].is_null()) << p.dump();
    EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
    last = p["downloaded"];
  }
  // The final count is the size of the package itself, so chunk sizes and line ends of the chunked
  // framing are not counted as downloaded.
  EXPECT_EQ(last, bytes.size());
  // Later stages start again at 0 with a null total. Comparing the dumped text also fixes the
  // order of the keys.
  EXPECT_EQ(events[events.size() - 2].payload.dump(), R"({"stage":"install","downloaded":0,"total":null})");
  EXPECT_EQ(events.back().payload.dump(), R"({"stage":"restart","downloaded":0,"total":null})");
}

// A body cut off before its announced length is a failed download, not a
// package that would go on to verification.
TEST(DownloadCutShort, IsAFailureBeforeVerification) {
  test::TempDir dir;
  // Announces 100000 bytes but sends 1000 and closes, so the client can tell from the length that
  // the body is incomplete.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", {std::string(1000, 'x')});
  std::vector<std::optional<std::uint64_t>> totals;
  auto r = download_file(raw.url("/pkg.tar.gz"), dir / "pkg", HttpOptions{},
                         [&](std::uint64_t, std::optional<std::uint64_t> total) { totals.push_back(total); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("update request failed"), std::string::npos) << r.error();
  // Progress may or may not be reported before the failure, so an empty list passes; any report
  // made must carry the announced length.
  for (const auto& t : totals) EXPECT_EQ(t, std::optional<std::uint64_t>(100000));
}

}  // namespace
}  // namespace velmora::updater
