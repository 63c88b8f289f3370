// The application as a process: start-up log, single instance with the
// hand-over of links, and the orderly exit on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "support/app/app_process.hpp"
#include "support/lock_holder.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora::test;

namespace {

bool logged(const TempDir& home, const std::string& text) {
  return read_text(app_log_path(home)).find(text) != std::string::npos;
}

TEST(Lifecycle, StartsHandsOverLinksAndEndsCleanlyOnSigterm) {
  VELMORA_REQUIRE_DISPLAY();
  VELMORA_REQUIRE_PULSE();
  TempDir home;
  AppProcess first(home.path(), {});
  ASSERT_GT(first.pid(), 0);
  ASSERT_TRUE(eventually([&] { return logged(home, "setup: done"); })) << first.output();

  // The first record names the version, the process and the log file.
  std::string log = read_text(app_log_path(home));
  std::string first_line = log.substr(0, log.find('\n'));
  std::regex start(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z INFO  velmora_translate_lib::logfile\] )"
                   R"(Velmora Translate 0\.3\.31 start pid=(\d+) os=linux log=(.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first_line, m, start)) << first_line;
  EXPECT_EQ(m[2].str(), std::to_string(first.pid()));
  EXPECT_EQ(m[3].str(), app_log_path(home).string());
  EXPECT_LT(log.find("setup: start"), log.find("setup: done"));
  // The desktop opens the application's links with it (registered beside the start).
  const std::string query = "XDG_DATA_HOME='" + (home.path() / "data").string() + "' XDG_CONFIG_HOME='" +
                            (home.path() / "config").string() +
                            "' xdg-mime query default x-scheme-handler/velmora 2>/dev/null";
  EXPECT_TRUE(eventually([&] { return run_capture(query) == "velmora-translate-handler.desktop\n"; }))
      << run_capture(query) << read_text(app_log_path(home));

  // A second launch with a sign-in link hands it over and ends at once.
  AppProcess second(home.path(), {"velmora://auth/callback?code=abc"});
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_TRUE(eventually([&] { return logged(home, "deep link: 1 new url(s)"); })) << read_text(app_log_path(home));
  AppProcess third(home.path(), {"velmora://sala/abcd-efgh?go=1"});
  EXPECT_EQ(third.wait_exit(), 0) << third.output();
  EXPECT_TRUE(eventually([&] { return logged(home, "deep link: 1 app link(s)"); }));
  EXPECT_EQ(first.wait_exit(std::chrono::seconds(0)), std::nullopt) << "the first instance keeps running";
  // A link that is not UTF-8 text is left behind without a complaint of the toolkit.
  AppProcess fourth(home.path(), {"velmora://auth/callback?code=\xff\xfe"});
  EXPECT_EQ(fourth.wait_exit(), 0) << fourth.output();
  EXPECT_EQ(fourth.output().find("CRITICAL"), std::string::npos) << fourth.output();
  // The later launches wrote nothing of their own into the running instance's log.
  log = read_text(app_log_path(home));
  std::size_t starts = 0;
  for (auto at = log.find(" start pid="); at != std::string::npos; at = log.find(" start pid=", at + 1)) ++starts;
  EXPECT_EQ(starts, 1u) << log;

  // SIGTERM: the virtual devices go, the process ends with status 0.
  ASSERT_TRUE(eventually([] { return own_devices_present(); })) << read_text(app_log_path(home));
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_TRUE(logged(home, "SIGTERM: removing the virtual mic and quitting"));
  EXPECT_FALSE(own_devices_present());
}

bool own_modules_loaded() {
  return run_capture("pactl list short modules 2>/dev/null").find("velmora_") != std::string::npos;
}

// A quit at any moment of the start: from the first log record (the listeners
// come before it), through the set-up, while the device thread is still
// creating, and after it. Every one is an orderly exit with nothing left.
TEST(Lifecycle, AQuitAtAnyMomentOfTheStartLeavesNoDeviceAndExitsZero) {
  VELMORA_REQUIRE_DISPLAY();
  VELMORA_REQUIRE_PULSE();
  ASSERT_FALSE(own_modules_loaded()) << "a device of an earlier run is still loaded";
  struct Moment {
    const char* name;
    int signal;
    std::function<bool(const TempDir&)> reached;
  };
  auto has_log = [](const std::string& text) { return [text](const TempDir& home) { return logged(home, text); }; };
  const std::vector<Moment> moments = {
      {"first log record", SIGTERM, [](const TempDir& home) { return !read_text(app_log_path(home)).empty(); }},
      {"setup: start", SIGHUP, has_log("setup: start")},
      {"setup: done", SIGTERM, has_log("setup: done")},
      {"first device module", SIGHUP, [](const TempDir&) { return own_modules_loaded(); }},
      {"devices complete", SIGINT, [](const TempDir&) { return own_devices_present(); }},
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.name);
    TempDir home;
    AppProcess app(home.path(), {});
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(eventually([&] { return m.reached(home); })) << app.output();
    app.signal(m.signal);
    EXPECT_EQ(app.wait_exit(), 0) << app.output() << read_text(app_log_path(home));
    EXPECT_FALSE(own_modules_loaded()) << run_capture("pactl list short modules") << read_text(app_log_path(home));
    // What a later start would otherwise find and keep.
    if (own_modules_loaded())
      run_capture("pactl list short modules | awk '/velmora_/{print $1}' | xargs -r -n1 pactl unload-module");
  }
}

// Locks another process holds and never lets go of (stopped with SIGSTOP),
// and store files that are pipes: the start gets through its set-up and a
// SIGTERM still ends the process, with status 0.
TEST(Lifecycle, StoppedLockHoldersAndPipesFreezeNeitherTheStartNorTheQuit) {
  VELMORA_REQUIRE_DISPLAY();
  VELMORA_REQUIRE_PULSE();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(runtime && *runtime);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& data, std::vector<std::unique_ptr<StoppedLockHolder>>&)> make;
  };
  const Case cases[] = {
      {"stopped holders of the settings', the vault's and the devices' locks",
       [&](const std::filesystem::path& data, auto& holders) {
         for (const auto& lock : {data / "settings.json.lock", data / "auth.json.lock",
                                  std::filesystem::path(runtime) / "velmora-audio.lock"})
           holders.push_back(std::make_unique<StoppedLockHolder>(lock));
       }},
      {"settings.json and auth.json as pipes",
       [](const std::filesystem::path& data, auto&) {
         for (const char* name : {"settings.json", "auth.json"}) ::mkfifo((data / name).c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    std::filesystem::create_directories(app_data_dir(home));
    std::vector<std::unique_ptr<StoppedLockHolder>> holders;
    c.make(app_data_dir(home), holders);
    for (const auto& h : holders) ASSERT_TRUE(h->locked());
    AppProcess app(home.path(), {});
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(eventually([&] { return logged(home, "setup: done"); }, std::chrono::seconds(30))) << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.output() << read_text(app_log_path(home));
    holders.clear();
    if (own_modules_loaded())
      run_capture("pactl list short modules | awk '/velmora_/{print $1}' | xargs -r -n1 pactl unload-module");
  }
}

// A quit says once what became of the virtual devices: a SIGTERM removes them
// (here keeps them, for another instance of the user's that uses them) before
// it ends the loop, and the exit after the loop does not do it again.
TEST(Lifecycle, AQuitSaysOnceWhatBecameOfTheDevices) {
  VELMORA_REQUIRE_DISPLAY();
  VELMORA_REQUIRE_PULSE();
  TempDir home;
  // A runtime folder of the test's own: the other instance's claim is seen by this application alone.
  const auto runtime = home.path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  StoppedLockHolder other(runtime / "velmora-audio.users", LOCK_SH);
  ASSERT_TRUE(other.locked());
  AppProcess app(home.path(), {}, {{"XDG_RUNTIME_DIR", runtime.string()}});
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(eventually([&] { return logged(home, "setup: done"); })) << app.output();
  ASSERT_TRUE(eventually([] { return own_devices_present(); })) << read_text(app_log_path(home));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
  const std::string log = read_text(app_log_path(home));
  std::size_t said = 0;
  for (auto at = log.find("[audio] virtual devices kept"); at != std::string::npos;
       at = log.find("[audio] virtual devices kept", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << log;
  EXPECT_NE(log.find("[audio] virtual devices kept (another instance uses them)"), std::string::npos) << log;
  other.end();
  if (own_modules_loaded())
    run_capture("pactl list short modules | awk '/velmora_/{print $1}' | xargs -r -n1 pactl unload-module");
}

TEST(Lifecycle, ModesRunWithoutStartingTheApplication) {
  TempDir home;
  // The cable-label tool always ends with 30, whatever else the list holds.
  AppProcess label(home.path(), {"--install-virtual-mic", "--label-cable", "--dry-run"});
  EXPECT_EQ(label.wait_exit(), 30) << label.output();
  EXPECT_FALSE(std::filesystem::exists(app_log_path(home)));
}

}  // namespace
