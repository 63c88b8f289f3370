// Endpoint configuration, the developer's override and the transport rules.
#include "base/common/json.hpp"
#include "updater/updater.hpp"
#include "updater/url.hpp"

#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"
#include "updater/signing.hpp"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace velmora::updater {
namespace {

using test::ScopedEnv;

// The inner braces build the endpoint list and the outer ones the whole config. "KEY" is a filler
// that would not decode as a public key; the tests using this constant look only at the endpoint
// list.
const UpdaterConfig kConfigured{{"https://app.example.com/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"},
                                "KEY"};

TEST(EndpointOverride, OnlyHttpsOrExactLoopbackReplacesTheConfiguredEndpoints) {
  struct Case {
    const char* value;
    std::vector<std::string> expect;  // empty vector of the configured list means "ignored"
    bool ignored;
  };
  const Case cases[] = {
      {"  \thttps://updates.example.com/u.json  ", {"https://updates.example.com/u.json"}, false},
      {"https://updates.example.com", {"https://updates.example.com/"}, false},
      {"http://127.0.0.1:8123/m/{{current_version}}", {"http://127.0.0.1:8123/m/{{current_version}}"}, false},
      {"http://localhost:9/u.json", {"http://localhost:9/u.json"}, false},
      {"http://updates.example.com/u.json", {}, true},
      {"HTTPS://updates.example.com/u.json", {}, true},
      {"Http://localhost/u.json", {}, true},
      // The prefix matches, so the value replaces the list; building refuses it (below).
      {"http://localhost.example.com/u.json", {"http://localhost.example.com/u.json"}, false},
      {"http://127.0.0.1.example.com/u.json", {"http://127.0.0.1.example.com/u.json"}, false},
      {"http://localhost@example.com/u.json", {"http://localhost@example.com/u.json"}, false},
      {"ftp://example.com/u.json", {}, true},
      {"", {}, true},
      {"   ", {}, true},
      {"https://", {}, false},  // accepted but unparsable: no endpoint at all
      // Unicode white space (no-break, ideographic, line separator) is trimmed too.
      {"\u00a0\u3000https://updates.example.com/u.json\u2028", {"https://updates.example.com/u.json"}, false},
      // Not text: an overlong "/" and a lone surrogate leave the variable unused.
      {"https://updates.example.com\xc0\xafu.json", {}, true},
      {"https://updates.example.com/\xed\xa0\x80", {}, true},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that the guard ends with its row and the next row starts from
    // the surrounding environment.
    ScopedEnv env("VT_UPDATE_URL", c.value);
    auto list = effective_endpoints(kConfigured);
    if (c.ignored) EXPECT_EQ(list, kConfigured.endpoints) << c.value;
    else EXPECT_EQ(list, c.expect) << c.value;
  }
}

// The override is logged with the list it gives (empty when the value does not
// parse); an ignored value logs nothing.
TEST(EndpointOverride, LogsTheListItGives) {
  // The default logger is global to the process, so it is kept here and put back at the end. The
  // loop uses EXPECT and not ASSERT, which means a mismatch cannot return early and leave later
  // tests logging into this sink.
  auto previous = spdlog::default_logger();
  struct Case {
    const char* value;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {" https://updates.example.com/u.json", {R"(updater: endpoint override ["https://updates.example.com/u.json"])"}},
      {"https://", {"updater: endpoint override []"}},
      {"http://updates.example.com/u.json", {}},
  };
  for (const auto& c : cases) {
    // A new sink for each row keeps lines of an earlier row out of the comparison. Sixteen slots
    // are far more than the one line expected, so an extra line would show up as a difference
    // instead of pushing another out.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    // "%v" with an empty line ending leaves only the message text. Time, level and newline would
    // otherwise make an exact comparison impossible.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("updater-test", sink));
    ScopedEnv env("VT_UPDATE_URL", c.value);
    (void)effective_endpoints(kConfigured);
    // Compares the whole vector, so a missing line, a second line and a changed wording each fail.
    // For the ignored http value the expected vector is empty, which proves silence.
    EXPECT_EQ(sink->last_formatted(), c.lines) << c.value;
  }
  spdlog::set_default_logger(previous);
}

TEST(EndpointOverride, TemplatesAreFilledInPlainAndPercentEncodedForm) {
  // The order is version, target, architecture, bundle type, as the expected URLs below show. It
  // differs from the order of the placeholders in the template, so swapped values would be
  // noticed.
  TemplateValues v{"0.3.31", "linux", "x86_64", "tar.gz"};
  EXPECT_EQ(fill_template("https://a/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", v),
            "https://a/linux/x86_64/0.3.31?b=tar.gz");
  // Both "%7B" and "%7b" must be recognised, since percent-encoding allows either case for its hex
  // digits.
  EXPECT_EQ(fill_template("https://a/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D", v),
            "https://a/linux/x86_64/0.3.31");
  // An unknown placeholder stays in the URL as written; it is neither removed nor treated as an
  // error.
  EXPECT_EQ(fill_template("https://a/{{unknown}}", v), "https://a/{{unknown}}");
}

TEST(BuildUpdater, RefusesWhatCannotBeTrusted) {
  // A null value stands for an unset variable. Without this, an override in the environment of
  // whoever runs the tests would replace the endpoints of the rows below.
  ScopedEnv no_override("VT_UPDATE_URL", nullptr);
  test::TempDir dir;
  // A real generated key lets the endpoint rows fail for their endpoints alone, and lets the last
  // row build.
  auto key = test::SigningKey::make(dir.path(), "k");
  std::string good_key = key.pubkey_b64();

  struct Case {
    UpdaterConfig config;
    const char* expect;  // nullptr: builds
  };
  // One plain http address refuses the whole list even when an https one stands before it, so a
  // bad entry is not just skipped. The last row shows that https and exact loopback http may be
  // mixed. A missing key and an unreadable key have separate messages.
  const Case cases[] = {
      {{{}, good_key}, "Updater does not have any endpoints set."},
      {{{"http://updates.example.com/u.json"}, good_key}, "must use a secure protocol like `https`"},
      {{{"https://a.example/u", "http://b.example/u"}, good_key}, "must use a secure protocol like `https`"},
      {{{"https://a.example/u"}, ""}, "no public key"},
      {{{"https://a.example/u"}, "bm90IGEga2V5"}, "not a minisign public key"},
      {{{"https://a.example/u", "http://127.0.0.1:1/u"}, good_key}, nullptr},
  };
  for (const auto& c : cases) {
    auto u = build_updater(c.config);
    if (!c.expect) {
      // The streamed error is evaluated only when the expectation fails, so `error()` is not
      // called on an updater that was built.
      EXPECT_TRUE(u) << u.error();
      continue;
    }
    ASSERT_FALSE(u) << c.expect;
    EXPECT_NE(u.error().find(c.expect), std::string::npos) << u.error();
  }

  // The developer's override on plain http elsewhere is ignored, so it cannot
  // replace the configured https endpoints.
  ScopedEnv insecure("VT_UPDATE_URL", "http://updates.example.com/u.json");
  // Guards on the same variable stack up in this scope: the newest value is in force, and they are
  // destroyed in reverse order of construction.
  auto u = build_updater({{"https://a.example/u"}, good_key});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->endpoints(), std::vector<std::string>{"https://a.example/u"});
  ScopedEnv unparsable("VT_UPDATE_URL", "https://");
  auto none = build_updater({{"https://a.example/u"}, good_key});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");

  // A loopback-looking prefix on another host replaces the configured list and
  // is then refused for its plain http, rather than quietly asking elsewhere.
  for (const char* v : {"http://localhost.example.com/u.json", "http://127.0.0.1.example.com/u.json",
                        "http://localhost@example.com/u.json", "http://127.0.0.10/u.json"}) {
    ScopedEnv lookalike("VT_UPDATE_URL", v);
    auto refused = build_updater({{"https://a.example/u"}, good_key});
    ASSERT_FALSE(refused) << v;
    EXPECT_EQ(refused.error(), "The configured updater endpoint must use a secure protocol like `https`.") << v;
  }
}

TEST(BuildUpdater, UnconfiguredBuildAnswersChecksClearly) {
  ScopedEnv no_override("VT_UPDATE_URL", nullptr);
  UpdaterConfig built = configured_updater();
  // A build without endpoints passes this loop without a single check; one that has them must use
  // one of the two address forms.
  for (const auto& e : built.endpoints) {
    EXPECT_TRUE(e.ends_with("/api/desktop/update/{{target}}/{{arch}}/{{current_version}}") ||
                e.ends_with("/storage/v1/object/public/vt-releases/updater.json"))
        << e;
  }
  test::RecordingApp app;
  UpdateSetup setup;
  // With both endpoint and key missing, the error names the endpoints, so they are checked first.
  // Adding an endpoint below brings the key error to light.
  setup.config = {};
  auto r = update_check(app, setup);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Updater does not have any endpoints set.");
  setup.config.endpoints = {"https://updates.example.com/u.json"};
  r = update_check(app, setup);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The updater has no public key configured.");
  // The hooks are left empty because the refusal has to come before any of them would be needed.
  auto install = update_install(app, InstallHooks{}, setup);
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "The updater has no public key configured.");
  // Covers all three calls above: a refused check or install reports its error as the return value
  // and sends no event to the app.
  EXPECT_TRUE(app.events().empty());
}

TEST(Transport, PlainHttpOnlyOnTheExactLoopbackHost) {
  for (const char* ok :
       {"https://example.com/x", "http://127.0.0.1/x", "http://localhost:8080/x", "https://localhost/"})
    EXPECT_TRUE(check_transport(ok)) << ok;
  for (const char* bad : {"http://example.com/x", "http://localhost.example.com/", "http://127.0.0.2/",
                          "http://user@example.com/", "file:///etc/passwd", "ftp://localhost/", "localhost/x", ""})
    EXPECT_FALSE(check_transport(bad)) << bad;
}

}  // namespace
}  // namespace velmora::updater
