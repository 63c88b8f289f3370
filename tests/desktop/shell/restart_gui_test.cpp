// The shell's restart in a child of the test program: the new image starts a
// log of its own, so what the old one held back must be in the file first.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log/log.hpp"
#include "base/log/logfile.hpp"
#include "desktop/shell/shell.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora;

namespace {

TEST(ShellRestart, WritesWhatTheLogHeldBackBeforeTheNewImageStarts) {
  VELMORA_REQUIRE_DISPLAY();
  test::TempDir dir;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    unsetenv(kLogLevelVar);
    init_logging();
    shell::Shell app{shell::AppConfig{}};
    if (!app.init_gtk()) _exit(30);
    // The image the restart runs: this test program, told to run no test (it ends at once with 0).
    app.set_start_args({"/proc/self/exe", "--gtest_filter=-*"});
    app.setup = [](shell::Shell& s) -> std::expected<void, std::string> {
      for (int i = 0; i < 6; ++i) module_logger("updater")->error("[updater] the package failed its check");
      s.request_restart();
      return {};
    };
    auto r = app.run();
    _exit(r ? 40 + *r : 31);  // the restart did not happen
  }
  ASSERT_GT(pid, 0);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0) << "the child ended without the restart";

  std::ifstream in(dir.path() / "com.velmora.desktop" / "logs" / "velmora.log");
  std::stringstream text;
  text << in.rdbuf();
  std::istringstream lines(text.str());
  int failed = 0;
  std::string last;
  for (std::string line; std::getline(lines, line);)
    if (line.find("the package failed its check") != std::string::npos) {
      ++failed;
      last = line;
    }
  EXPECT_EQ(failed, 6) << text.str();
  EXPECT_TRUE(last.ends_with("(repeated 1 times in 1 s)")) << last;
}

}  // namespace
