// The update commands end to end against a loopback server: manifests and
// packages made and signed here, served over http and https.
#include "updater/updater.hpp"

#include "base/common/json.hpp"
#include "support/loopback/http_server.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"
#include "support/loopback/test_ca.hpp"
#include "updater/signing.hpp"

#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using test::HttpRequest;
using test::HttpResponse;
using test::slurp;
using test::spit;
using test::TarEntry;

// Splits at newlines without keeping them; a final newline adds no empty last element, so "a\nb\n"
// and "a\nb" both give two lines. Without a further newline, the oversized count makes substr take
// the rest.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// Undoes lines_of for text that ends in a newline, which lets a test change one line of a
// signature and put the file back together.
std::string join_lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\n";
  return s;
}

// Each test runs once over http and once over https, as the parameter says. The server answers
// from manifest_ and package_, which tests replace between calls to stage a case; mu_ guards both
// because the handlers run beside the test.
class UpdateNetTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A value left in the environment would replace the endpoint configured below.
    unsetenv("VT_UPDATE_URL");
    key_ = test::SigningKey::make(dir_.path(), "release");
    other_ = test::SigningKey::make(dir_.path(), "other");
    fs::create_directories(target_.parent_path());
    spit(target_, "old version");
    package_path_ = dir_ / "velmora-0.4.0.tar.gz";
    // The installed program is 300003 bytes of very repetitive content, so the compressed package
    // is much smaller. Tests that compare the target with this string prove that unpacking gave
    // back the whole file.
    test::write_tar_gz(package_path_, {{TarEntry::File, "velmora-translate", std::string(300000, 'n') + "new", 0755}});
    // The served bytes are a copy, so a test can alter them while the file on disk stays good for
    // signing and for restoring.
    package_ = slurp(package_path_);
    signature_ = key_.sign(package_path_, "timestamp:1765000000 file:velmora-0.4.0.tar.gz");
    // Needs signature_, so it comes after signing.
    set_manifest("0.4.0");
    // The route is spelled out with the values expected for the placeholders, so a check succeeds
    // only if the updater fills in target, architecture and running version 0.3.31 correctly.
    server_.route("GET", "/update/linux/" + std::string(target_arch()) + "/0.3.31", [this](const HttpRequest&) {
      std::lock_guard lock(mu_);
      return manifest_;
    });
    server_.route("GET", "/pkg.tar.gz", [this](const HttpRequest&) {
      std::function<void()> gate;
      {
        std::lock_guard lock(mu_);
        // The gate is copied under the lock but run without it: a gate that blocks while holding
        // mu_ would also stop the manifest route and any test that wants to change the answers.
        gate = pkg_gate_;
      }
      if (gate) gate();
      std::lock_guard lock(mu_);
      HttpResponse r;
      r.body = package_;
      r.content_type = "application/octet-stream";
      return r;
    });
    app_.states().manage(pending_);
    // The endpoint keeps its placeholders for the updater to fill; the public key is that of key_,
    // so signatures by other_ must be refused.
    setup_.config = {{server_.base_url() + "/update/{{target}}/{{arch}}/{{current_version}}"}, key_.pubkey_b64()};
    setup_.options.install_target = target_;
    setup_.options.download_dir = dir_ / "downloads";
    // The https server's certificate comes from the test CA, which the client has to be told
    // about.
    if (GetParam()) setup_.options.http.ca_file = test::TestCa::instance().ca_file().string();
  }

  // Publishes a manifest for this platform. An empty sig_text stands for the good signature_, and
  // the signature file's text is wrapped in base64 once more. It takes mu_ itself, so it must not
  // be called with that lock held.
  void set_manifest(const std::string& version, const std::string& sig_text = "",
                    const std::string& path = "/pkg.tar.gz") {
    ojson m = ojson::object();
    m["version"] = version;
    m["notes"] = "Novidades";
    m["pub_date"] = "2026-12-01T09:05:00Z";
    m["platforms"][platform_key()] = {{"url", server_.base_url() + path},
                                      {"signature", test::to_base64(sig_text.empty() ? signature_ : sig_text)}};
    std::lock_guard lock(mu_);
    manifest_ = HttpResponse::json(200, m.dump());
  }

  // Records the order of the calls in calls_ without a lock; a test that installs from several
  // threads has to replace both hooks.
  InstallHooks hooks() {
    InstallHooks h;
    h.set_quit_requested = [this] { calls_.push_back("quit"); };
    h.restart_app = [this] { calls_.push_back("restart"); };
    return h;
  }

  // The stage of each progress event in the order sent, which shows how far an installation got.
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named("vt://update-progress")) out.push_back(e.payload["stage"]);
    return out;
  }

  // Declared ahead of target_, whose initializer builds its path from it.
  test::TempDir dir_;
  test::SigningKey key_, other_;
  fs::path target_ = dir_ / "opt/velmora-translate";
  fs::path package_path_;
  std::mutex mu_;
  std::string package_;
  std::string signature_;
  HttpResponse manifest_;
  test::HttpServer server_{test::HttpServerOptions{GetParam()}};
  test::RecordingApp app_;
  // Shared with app_'s states, so tests can look at the same pending update that the commands set
  // and take.
  std::shared_ptr<PendingUpdate> pending_ = std::make_shared<PendingUpdate>();
  UpdateSetup setup_;
  std::vector<std::string> calls_;
  std::function<void()> pkg_gate_;  // runs before the package is served
};

INSTANTIATE_TEST_SUITE_P(Transport, UpdateNetTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(UpdateNetTest, GoodUpdateIsFoundDownloadedWithProgressInstalledAndRestarts) {
  auto summary = update_check(app_, setup_);
  ASSERT_TRUE(summary) << summary.error();
  // The whole text is compared, so key order counts too. The date is rewritten from the manifest's
  // 2026-12-01T09:05:00Z: the hour loses its leading zero, and a fraction and full offset are
  // added.
  EXPECT_EQ(
      summary->dump(),
      R"({"version":"0.4.0","currentVersion":"0.3.31","notes":"Novidades","date":"2026-12-01 9:05:00.0 +00:00:00"})");
  ASSERT_TRUE(pending_->peek());

  auto r = update_install(app_, hooks(), setup_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(target_), std::string(300000, 'n') + "new");
  EXPECT_EQ(calls_, (std::vector<std::string>{"quit", "restart"}));
  EXPECT_FALSE(pending_->peek());

  auto events = app_.events_named("vt://update-progress");
  // At least one download event, then install and restart.
  ASSERT_GE(events.size(), 3u);
  std::uint64_t last = 0;
  // Covers all events but the last two; with exactly three events only index 0 is a download.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    const auto& p = events[i].payload;
    // The 18 characters end right after the word download, which pins the stage as the first key
    // and leaves the varying numbers to the checks below.
    EXPECT_EQ(p.dump().substr(0, 18), R"({"stage":"download)");
    // Starting from 0, this demands a first report above zero and strict growth after it, so
    // repeated or backward progress fails.
    EXPECT_GT(p["downloaded"].get<std::uint64_t>(), last);
    last = p["downloaded"];
    EXPECT_EQ(p["total"], package_.size());
    EXPECT_EQ(events[i].target, "");  // broadcast to every window
  }
  EXPECT_EQ(last, package_.size());
  EXPECT_EQ(events[events.size() - 2].payload.dump(), R"({"stage":"install","downloaded":0,"total":null})");
  EXPECT_EQ(events.back().payload.dump(), R"({"stage":"restart","downloaded":0,"total":null})");

  auto reqs = server_.requests();
  // One request for the manifest and one for the package: the installation used the pending update
  // and did not check again.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/pkg.tar.gz");
  EXPECT_EQ(reqs[1].header("accept"), "application/octet-stream");
  EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));  // the downloaded package is not kept
}

// Every refusal happens after the download, before anything is unpacked: the
// reply names the reason, no "restart" follows and the installed file is untouched.
TEST_P(UpdateNetTest, PackagesThatFailTheirSignatureAreNeverInstalled) {
  auto ls = lines_of(signature_);
  // A minisign signature file has four lines: untrusted comment, signature, trusted comment, and a
  // global signature that covers the signature and the trusted comment.
  ASSERT_EQ(ls.size(), 4u);

  std::vector<std::string> wrong_id = ls;
  {
    std::string raw;
    // The decoded second line is 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in all.
    raw.resize(74);
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), ls[1].data(), ls[1].size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // Index 2 is the first byte of the key id. Only the id changes, so the refusal must come from
    // comparing ids; XOR with a nonzero value is sure to alter it.
    raw[2] ^= 0x5a;
    wrong_id[1] = test::to_base64(raw);
  }
  std::vector<std::string> comment = ls;
  // The global signature on line four stays as it was, so it no longer fits this comment, while
  // the package signature itself still holds.
  comment[2] = "trusted comment: timestamp:1765000000 file:velmora-9.9.9.tar.gz";

  std::string tampered = package_;
  // Flipping one bit keeps the length the same, so only the signature can reveal the change.
  tampered[tampered.size() / 2] ^= 0x01;

  struct Case {
    const char* what;
    std::string signature;
    std::string served;
    const char* expect;
  };
  const Case cases[] = {
      {"tampered package", signature_, tampered, "does not match its signature"},
      {"wrong key id", join_lines(wrong_id), package_, "signed with another key"},
      {"tampered trusted comment", join_lines(comment), package_, "trusted comment does not match"},
      {"signature by another key", other_.sign(package_path_), package_, "signed with another key"},
  };
  for (const auto& c : cases) {
    app_.clear();
    calls_.clear();
    // Called outside the block below because both lock mu_, which is not recursive.
    set_manifest("0.4.0", c.signature);
    {
      std::lock_guard lock(mu_);
      package_ = c.served;
    }
    // A fresh check is needed each round, since a failed installation leaves nothing pending.
    ASSERT_TRUE(update_check(app_, setup_));
    auto r = update_install(app_, hooks(), setup_);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.what << ": " << r.error();
    auto st = stages();
    ASSERT_FALSE(st.empty()) << c.what;
    // The install stage is announced before the signature is judged, so it is the last one seen
    // here.
    EXPECT_EQ(st.back(), "install") << c.what;
    EXPECT_TRUE(calls_.empty()) << c.what;
    EXPECT_EQ(slurp(target_), "old version") << c.what;
    EXPECT_FALSE(pending_->peek()) << c.what;  // a failed update is not put back
    EXPECT_TRUE(fs::is_empty(dir_ / "downloads")) << c.what;
    {
      std::lock_guard lock(mu_);
      // The next round, and any case that serves package_, starts again from the untouched file.
      package_ = slurp(package_path_);
    }
  }
}

TEST_P(UpdateNetTest, EqualOrOlderVersionIsNoUpdateAndClearsAnEarlierFind) {
  ASSERT_TRUE(update_check(app_, setup_));
  ASSERT_TRUE(pending_->peek());
  for (const char* v : {"0.3.31", "0.3.30"}) {
    set_manifest(v);
    auto r = update_check(app_, setup_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null()) << v;
    EXPECT_FALSE(pending_->peek()) << v;
  }
  // With nothing pending the installation asks the server itself, which still offers 0.3.30, hence
  // "no update" instead of a download.
  auto install = update_install(app_, hooks(), setup_);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "no update");
  EXPECT_TRUE(app_.events_named("vt://update-progress").empty());
  EXPECT_EQ(slurp(target_), "old version");
}

// Only a check that answers replaces what was found earlier: a failed check
// leaves the pending update for a later installation.
TEST_P(UpdateNetTest, FailedCheckKeepsTheEarlierFind) {
  ASSERT_TRUE(update_check(app_, setup_));
  ASSERT_TRUE(pending_->peek());
  {
    std::lock_guard lock(mu_);
    manifest_ = HttpResponse::json(500, "{}");
  }
  auto r = update_check(app_, setup_);
  ASSERT_FALSE(r);
  ASSERT_TRUE(pending_->peek());
  EXPECT_EQ(pending_->peek()->version, "0.4.0");
}

// A view that cannot be reached must not stop an installation.
class UnreachableViews : public AppHandle {
 public:
  // Both ways of sending throw, so each progress report of the installation fails and the updater
  // has to absorb it.
  void emit(std::string_view, const ojson&) override { throw std::runtime_error("no window"); }
  void emit_to(std::string_view, std::string_view, const ojson&) override { throw std::runtime_error("no window"); }
};

TEST_P(UpdateNetTest, ProgressThatCannotBeSentDoesNotStopTheInstall) {
  UnreachableViews app;
  auto r = update_install(app, hooks(), setup_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(target_), std::string(300000, 'n') + "new");
  EXPECT_EQ(calls_, (std::vector<std::string>{"quit", "restart"}));
}

// No update_check comes first, so the one call must fetch the manifest, download and install.
TEST_P(UpdateNetTest, InstallWithNothingPendingChecksOnItsOwn) {
  auto r = update_install(app_, hooks(), setup_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(target_), std::string(300000, 'n') + "new");
  EXPECT_EQ(stages().back(), "restart");
}

TEST_P(UpdateNetTest, FailedDownloadIsAnsweredWithItsStatus) {
  // No route serves this path, so the manifest is good but the package request ends in 404.
  set_manifest("0.4.0", "", "/missing.tar.gz");
  ASSERT_TRUE(update_check(app_, setup_));
  auto r = update_install(app_, hooks(), setup_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download request failed with status: 404");
  // An error answer must not count as download progress, so not even the first stage is reported.
  EXPECT_TRUE(app_.events_named("vt://update-progress").empty());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(slurp(target_), "old version");
}

TEST_P(UpdateNetTest, InstallIsRefusedWhileTranslating) {
  ASSERT_TRUE(update_check(app_, setup_));
  InstallHooks h = hooks();
  h.translation_running = [] { return true; };
  auto r = update_install(app_, h, setup_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "translation_on");
  EXPECT_TRUE(pending_->peek());  // still there for when translation stops
  // The single request is the earlier check: the refusal comes before any download.
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_P(UpdateNetTest, LaterEndpointAnswersWhenAnEarlierOneFails) {
  server_.route("GET", "/broken.json", [](const HttpRequest&) { return HttpResponse::json(500, "{}"); });
  // Status 200 with a body that is not JSON: a successful status alone must not end the search
  // through the endpoints.
  server_.route("GET", "/garbage.json", [](const HttpRequest&) { return HttpResponse::json(200, "<html>"); });
  std::string good = setup_.config.endpoints.front();
  setup_.config.endpoints = {server_.base_url() + "/broken.json", server_.base_url() + "/garbage.json", good};
  auto r = update_check(app_, setup_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["version"], "0.4.0");

  // Without the good endpoint both remaining ones fail. The error then carries the general message
  // and the reason from the last one, the garbage answer.
  setup_.config.endpoints.pop_back();
  auto failed = update_check(app_, setup_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Could not fetch a valid release JSON"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("not a JSON object"), std::string::npos) << failed.error();
}

// A manifest is a few kilobytes: one far larger, announced or not, or one that
// never ends, is refused once it passes the bound instead of being read whole.
TEST_P(UpdateNetTest, ManifestBeyondTheBoundIsRefused) {
  // Stops inside the open notes string, so whatever follows only makes that string longer.
  const std::string start = R"({"version":"0.4.0","url":"https://x.example/p.tar.gz","signature":"S","notes":")";
  // Each answer sends the manifest's start, then notes without end.
  auto endless = [start, first = true](std::string& piece) mutable {
    piece = first ? start : std::string(64 * 1024, 'n');
    first = false;
    return true;
  };
  struct Case {
    const char* what;
    HttpResponse reply;
  };
  std::vector<Case> cases;
  // 8 << 20 is 8388608 bytes of notes, eight times the bound of 1048576. This manifest is
  // well-formed JSON, so size is the only ground for refusing it.
  cases.push_back({"notes of 8 MiB", HttpResponse::json(200, start + std::string(8 << 20, 'n') + "\"}")});
  HttpResponse chunked;
  chunked.stream = endless;
  cases.push_back({"endless, chunked", chunked});
  HttpResponse announced = chunked;
  // 10737418240 is 10 * 1024^3. The body behind this length is the same endless stream.
  announced.headers.push_back({"Content-Length", "10737418240"});
  cases.push_back({"10 GiB announced", announced});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mu_);
      manifest_ = c.reply;
    }
    auto r = update_check(app_, setup_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("manifest is larger than 1048576 bytes"), std::string::npos) << r.error();
    EXPECT_FALSE(pending_->peek());
  }
}

// A package is streamed to disk and bounded: one larger than the bound, with or
// without a length, or without end, is refused before any of it is verified,
// and nothing of it stays.
TEST_P(UpdateNetTest, PackageBeyondTheBoundIsRefusedAndRemoved) {
  server_.route("GET", "/pkg-chunked.tar.gz", [this](const HttpRequest&) {
    HttpResponse r;
    r.content_type = "application/octet-stream";
    // Sends the whole package as one piece and returns false to end the stream, so the client gets
    // a complete body with no length announced.
    r.stream = [body = slurp(package_path_), sent = false](std::string& piece) mutable {
      piece = sent ? std::string() : body;
      sent = true;
      return false;
    };
    return r;
  });
  server_.route("GET", "/pkg-endless.tar.gz", [](const HttpRequest&) {
    HttpResponse r;
    r.content_type = "application/octet-stream";
    r.stream = [](std::string& piece) {
      // 16 pieces of 16 KiB reach the bound of 256 KiB used below exactly; the 17th passes it.
      piece = std::string(16 * 1024, 'p');
      return true;
    };
    return r;
  });
  // The bound applies to the compressed package, not to the 300003 bytes inside it. One byte less
  // than its size is the tightest refusal.
  const std::uint64_t size = package_.size();
  struct Case {
    const char* path;
    std::uint64_t bound;
  };
  const Case cases[] = {
      {"/pkg.tar.gz", size - 1}, {"/pkg-chunked.tar.gz", size - 1}, {"/pkg-endless.tar.gz", 256 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    app_.clear();
    set_manifest("0.4.0", "", c.path);
    setup_.options.http.max_package_bytes = c.bound;
    // No check comes first, so each round's installation reads the manifest that points at this
    // round's path.
    auto r = update_install(app_, hooks(), setup_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the update package is larger than " + std::to_string(c.bound) + " bytes");
    // The loop also accepts no events at all; what it rules out is reaching the install stage.
    for (const auto& s : stages()) EXPECT_EQ(s, "download");
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(slurp(target_), "old version");
    EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));
  }
  // A package of the bound exactly is whole.
  set_manifest("0.4.0");
  // The bound is inclusive: size bytes pass where size - 1 was refused above.
  setup_.options.http.max_package_bytes = size;
  auto r = update_install(app_, hooks(), setup_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(target_), std::string(300000, 'n') + "new");
}

TEST_P(UpdateNetTest, NoContentMeansNothingNew) {
  {
    std::lock_guard lock(mu_);
    manifest_ = HttpResponse::json(204, "");
  }
  auto r = update_check(app_, setup_);
  ASSERT_TRUE(r) << r.error();
  // Success with a null summary, the same answer as for a version that is not newer, and not an
  // error.
  EXPECT_TRUE(r->is_null());
}

TEST_P(UpdateNetTest, DeveloperOverridePointsAtOneOtherEndpoint) {
  std::string good = setup_.config.endpoints.front();
  // The .invalid domain never resolves, so the check can succeed only if the override replaces the
  // configured list.
  setup_.config.endpoints = {"https://updates.invalid/never-asked.json"};
  // The leading spaces must be trimmed, and the placeholders in the address must be filled in as
  // they are for a configured endpoint.
  std::string override = "  " + good;
  test::ScopedEnv env("VT_UPDATE_URL", override.c_str());
  auto r = update_check(app_, setup_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["version"], "0.4.0");
}

}  // namespace
}  // namespace velmora::updater

namespace velmora::updater {
namespace {

// The server's certificate is checked: without the CA that signed it, an https
// endpoint is not believed.
TEST(UpdateTls, UntrustedCertificateIsRefused) {
  unsetenv("VT_UPDATE_URL");
  test::TempDir dir;
  auto key = test::SigningKey::make(dir.path(), "k");
  test::HttpServer server(test::HttpServerOptions{true});
  // A manifest offering a much newer version, so a check that accepted the certificate would not
  // fail for lack of an update.
  server.set_fallback([](const HttpRequest&) {
    return HttpResponse::json(200, R"({"version":"9.0.0","url":"https://127.0.0.1/p","signature":"S"})");
  });
  test::RecordingApp app;
  UpdateSetup setup;
  // No ca_file is set here, unlike in the fixture, so nothing vouches for the server's
  // certificate.
  setup.config = {{server.base_url() + "/u.json"}, key.pubkey_b64()};
  auto r = update_check(app, setup);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Could not fetch a valid release JSON"), std::string::npos) << r.error();
  // The TLS handshake fails before any HTTP request is sent, so the handler never runs.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::updater

namespace velmora::updater {
namespace {

// A package on https that redirects to plain http is not fetched over http.
TEST(UpdateTls, RedirectToPlainHttpIsNotFollowed) {
  test::TempDir dir;
  // Declared before the https server, whose handler refers to it, so it outlives that handler. It
  // would serve a body if asked, which makes its request count meaningful.
  test::HttpServer plain;
  plain.set_fallback([](const HttpRequest&) {
    HttpResponse r;
    r.body = "package";
    r.content_type = "application/octet-stream";
    return r;
  });
  test::HttpServer secure(test::HttpServerOptions{true});
  secure.set_fallback([&](const HttpRequest&) {
    HttpResponse r;
    r.status = 302;
    r.headers.emplace_back("Location", plain.base_url() + "/pkg.tar.gz");
    return r;
  });
  HttpOptions opt;
  opt.ca_file = test::TestCa::instance().ca_file().string();
  // Counts progress reports; none may come, since neither the redirect's answer nor its target is
  // a package.
  int chunks = 0;
  auto r = download_file(secure.base_url() + "/pkg.tar.gz", dir / "pkg", opt,
                         [&](std::uint64_t, std::optional<std::uint64_t>) { ++chunks; });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("redirected to an address that is not https"), std::string::npos) << r.error();
  EXPECT_EQ(secure.request_count(), 1u);
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_EQ(chunks, 0);
}

// Two windows asking at once (each may install automatically): the second
// request waits for the running installation and answers its outcome; the
// package is fetched and installed once, and the application restarts once.
TEST_P(UpdateNetTest, ASecondInstallWhileOneRunsWaitsForItAndSharesItsOutcome) {
  // The gate holds the download until the promise is set. It captures released by reference, so
  // the second half can give it a new future without replacing the gate.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> served{0};
  {
    std::lock_guard lock(mu_);
    pkg_gate_ = [&] {
      ++served;
      released.wait();
    };
  }
  ASSERT_TRUE(update_check(app_, setup_));

  // The hooks run on the installing threads, so both are replaced by versions that lock around
  // calls_.
  std::mutex calls_mu;
  auto h = hooks();
  h.set_quit_requested = [&] {
    std::lock_guard lock(calls_mu);
    calls_.push_back("quit");
  };
  h.restart_app = [&] {
    std::lock_guard lock(calls_mu);
    calls_.push_back("restart");
  };
  auto first = std::async(std::launch::async, [&] { return update_install(app_, h, setup_); });
  // Once the package request has arrived, the first installation is surely running and stuck in
  // the gate.
  ASSERT_TRUE(test::eventually([&] { return served.load() == 1; }));
  auto second = std::async(std::launch::async, [&] { return update_install(app_, h, setup_); });
  // Releasing before the second request is waiting would let it start after the first had finished
  // and run an installation of its own.
  ASSERT_TRUE(test::eventually([] { return installs_waiting() == 1; }));
  release.set_value();

  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // One package request for two successful answers shows that the second caller shared the result.
  EXPECT_EQ(served.load(), 1);
  EXPECT_EQ(calls_, (std::vector<std::string>{"quit", "restart"}));
  EXPECT_EQ(installs_waiting(), 0);
  EXPECT_EQ(slurp(target_), std::string(300000, 'n') + "new");

  // A failed installation is shared the same way, and the next request afterwards runs anew.
  app_.clear();
  calls_.clear();
  served = 0;
  spit(target_, "old version");
  set_manifest("0.4.0", other_.sign(package_path_));
  std::promise<void> release2;
  // Must be replaced before the next installation: the old future is already ready, and the gate
  // would let the download straight through.
  released = release2.get_future().share();
  ASSERT_TRUE(update_check(app_, setup_));
  auto third = std::async(std::launch::async, [&] { return update_install(app_, h, setup_); });
  ASSERT_TRUE(test::eventually([&] { return served.load() == 1; }));
  auto fourth = std::async(std::launch::async, [&] { return update_install(app_, h, setup_); });
  ASSERT_TRUE(test::eventually([] { return installs_waiting() == 1; }));
  release2.set_value();
  auto c = third.get();
  auto d = fourth.get();
  ASSERT_FALSE(c);
  ASSERT_FALSE(d);
  // Both callers get the same refusal, caused by the signature made with the other key, and the
  // count below shows a single download behind it.
  EXPECT_EQ(c.error(), d.error());
  EXPECT_EQ(served.load(), 1);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(slurp(target_), "old version");
}

}  // namespace
}  // namespace velmora::updater
