// The whole set-up in child processes: first record, filter, file mode and the
// panic records of fatal signals and std::terminate.
#include "base/log/log.hpp"
#include "base/log/logfile.hpp"
#include "base/runtime/thread.hpp"

#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora {
namespace {

using test::TempDir;

std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs `body` in a child with the given environment and returns its wait status.
int in_child(const std::vector<std::pair<const char*, const char*>>& env, const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    // Quiet standard error: the records are checked in the file.
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (auto [k, v] : env) {
      if (v) setenv(k, v, 1);
      else unsetenv(k);
    }
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(InitLogging, FirstRecordAndFileMode) {
  TempDir dir;
  int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}, {kLogLevelVar, nullptr}, {kLogStyleVar, nullptr}}, [] {
    init_logging();
    module_logger("engine")->debug("hidden");
    module_logger("engine")->info("[engine] shown");
    spdlog::warn("untagged");
  });
  ASSERT_TRUE(WIFEXITED(st));
  auto path = dir / "com.velmora.desktop" / "logs" / "velmora.log";
  std::string text = read_whole(path);
  EXPECT_NE(text.find(" INFO  velmora_translate_lib::logfile] Velmora Translate 0.3.31 start pid="), std::string::npos);
  EXPECT_NE(text.find(" os=linux log=" + path.string() + "\n"), std::string::npos);
  EXPECT_NE(text.find("INFO  velmora_translate_lib::engine] [engine] shown\n"), std::string::npos);
  EXPECT_NE(text.find("WARN ] untagged\n"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_EQ(text.find("\x1b["), std::string::npos);
  struct stat sb {};
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST(InitLogging, StyleAlwaysColoursTheFile) {
  TempDir dir;
  in_child({{"XDG_DATA_HOME", dir.path().c_str()}, {kLogStyleVar, "always"}}, [] { init_logging(); });
  EXPECT_NE(read_whole(dir / "com.velmora.desktop" / "logs" / "velmora.log").find("\x1b["), std::string::npos);
}

TEST(InitLogging, WarnFilterHidesTheFirstRecordButNotPanics) {
  TempDir dir;
  int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}, {kLogLevelVar, "warn"}}, [] {
    init_logging();
    std::thread t([] {
      pthread_setname_np(pthread_self(), "vt-audio");
      raise(SIGSEGV);
    });
    t.join();
  });
  EXPECT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  std::string text = read_whole(dir / "com.velmora.desktop" / "logs" / "velmora.log");
  EXPECT_EQ(text.find("start pid="), std::string::npos);
  EXPECT_NE(text.find("ERROR velmora_translate_lib::logfile] PANIC on thread vt-audio: panicked at SIGSEGV\n    "),
            std::string::npos);
}

TEST(InitLogging, TerminateIsLoggedWithItsMessage) {
  TempDir dir;
  int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}}, [] {
    init_logging();
    std::thread t([] { throw std::runtime_error("bad state"); });
    t.join();
  });
  EXPECT_TRUE(WIFSIGNALED(st));
  std::string text = read_whole(dir / "com.velmora.desktop" / "logs" / "velmora.log");
  EXPECT_NE(text.find("PANIC on thread ?: panicked at std::terminate:\n    bad state\n    "), std::string::npos);
  // One record only: the abort that follows is not logged again.
  EXPECT_EQ(text.find("PANIC", text.find("PANIC") + 1), std::string::npos);
}

TEST(InitLogging, PanicsOnTheMainThreadAndWithoutAMessage) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"signal on main", [] { raise(SIGBUS); }, "PANIC on thread main: panicked at SIGBUS\n    "},
      {"terminate without exception", [] { std::terminate(); },
       "PANIC on thread main: panicked at std::terminate\n    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}}, [&] {
      init_logging();
      c.body();
    });
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_NE(read_whole(dir / "com.velmora.desktop" / "logs" / "velmora.log").find(c.expected), std::string::npos);
  }
}

namespace {

volatile int g_depth_guard = 1;

// Recurses until the stack runs out (each frame keeps a page of its own alive).
[[gnu::noinline]] int overflow_stack(int n) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(n);
  if (g_depth_guard == 0) return frame[0];
  return overflow_stack(n + 1) + frame[0];
}

}  // namespace

TEST(InitLogging, StackOverflowIsLoggedAndRunsTheCrashCleanup) {
  struct Case {
    const char* name;
    std::function<void()> body;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"main thread", [] { overflow_stack(0); }, "PANIC on thread main: panicked at SIGSEGV\n    "},
      {"run-time thread",
       [] {
         auto t = runtime::spawn_thread("vt-deep", [] { overflow_stack(0); });
         if (t) t->join();
       },
       "PANIC on thread vt-deep: panicked at SIGSEGV\n    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string marker = (dir / "cleaned").string();
    int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}}, [&] {
      init_logging();
      set_crash_cleanup({"/bin/sh", "-c", "echo cleaned > \"$0\"", marker});
      c.body();
    });
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    EXPECT_NE(read_whole(dir / "com.velmora.desktop" / "logs" / "velmora.log").find(c.expected), std::string::npos);
    // The clean-up ran before the process ended.
    EXPECT_EQ(read_whole(marker), "cleaned\n");
  }
}

TEST(InitLogging, WithdrawnCrashCleanupDoesNotRun) {
  TempDir dir;
  const std::string marker = (dir / "cleaned").string();
  int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}}, [&] {
    init_logging();
    set_crash_cleanup({"/bin/sh", "-c", "echo cleaned > \"$0\"", marker});
    set_crash_cleanup({});
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A flood of one record (a server's messages dropped by the thousand) is
// written as a few lines and a count, so the two files keep the run's history,
// its first record included.
TEST(InitLogging, FloodOfRepeatedRecordsKeepsTheStartRecord) {
  TempDir dir;
  int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}, {kLogLevelVar, nullptr}}, [] {
    init_logging();
    module_logger("engine")->info("[engine] a run starts");
    for (int i = 0; i < 200000; ++i) {
      // Both lanes, the position and the text read varying as a hostile server makes them.
      const char* lane = i % 2 ? "in" : "out";
      module_logger("engine")->info(
          "[{}] mensagem do servidor descartada: parse error at line 1, column {}: syntax error while parsing "
          "value - invalid literal; last read: '{}'",
          lane, i % 97, std::string(1 + i % 7, 'x'));
    }
    module_logger("engine")->info("[engine] the run ends");
    flush_log();
  });
  ASSERT_TRUE(WIFEXITED(st));
  const auto folder = dir / "com.velmora.desktop" / "logs";
  const std::string text = read_whole(folder / "velmora.log");
  EXPECT_FALSE(std::filesystem::exists(folder / "velmora.1.log"));
  EXPECT_LT(text.size(), 64u * 1024u);
  EXPECT_NE(text.find("Velmora Translate 0.3.31 start pid="), std::string::npos);
  EXPECT_NE(text.find("[engine] a run starts\n"), std::string::npos);
  EXPECT_NE(text.find("[engine] the run ends\n"), std::string::npos);
  // Each lane's flood ends in a line that counts what was left out.
  for (const char* lane : {"[out] ", "[in] "}) {
    std::size_t counted = 0;
    for (std::size_t at = text.find(lane); at != std::string::npos; at = text.find(lane, at + 1)) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      const std::size_t mark = line.find("(repeated ");
      if (mark != std::string::npos) counted += std::stoul(line.substr(mark + 10));
      else ++counted;
    }
    EXPECT_EQ(counted, 100000u) << lane;
  }
}

// The last errors before the process ends are what explains it: what the log
// held back of them is written on every exit the process controls, each line
// stamped with its own time, so the file reads in order up to the end.
TEST(InitLogging, RecordsHeldBackAreWrittenOnEveryExit) {
  struct Case {
    const char* name;
    std::function<void()> end;
    bool signalled;
  };
  const std::vector<Case> cases = {
      {"a fatal signal", [] { raise(SIGSEGV); }, true},
      {"std::terminate", [] { std::terminate(); }, true},
      {"the exit watchdog",
       [] {
         write_held_log_lines();
         _exit(0);
       },
       false},
      {"the exit",
       [] {
         flush_log();
         _exit(0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}, {kLogLevelVar, nullptr}}, [&] {
      init_logging();
      for (int i = 0; i < 6; ++i) module_logger("engine")->error("[engine] the voice output failed: code 7");
      c.end();
    });
    EXPECT_EQ(WIFSIGNALED(st), c.signalled);
    std::istringstream text(read_whole(dir / "com.velmora.desktop" / "logs" / "velmora.log"));
    std::vector<std::string> errors;
    std::string last_time;
    for (std::string line; std::getline(text, line);) {
      if (line.find("the voice output failed") != std::string::npos) errors.push_back(line);
      if (line.starts_with("[")) {
        const std::string time = line.substr(1, 24);
        EXPECT_LE(last_time, time) << "out of order: " << line;
        last_time = time;
      }
    }
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_TRUE(errors.back().ends_with("] [engine] the voice output failed: code 7 (repeated 1 times in 1 s)"))
        << errors.back();
  }
}

// A lock the crashed process held (its claim on shared devices) is let go
// before the clean-up runs: the clean-up's own process finds it free.
TEST(InitLogging, CrashCleanupFindsTheReleasedLockFree) {
  TempDir dir;
  const std::string lock = (dir / "users").string();
  const std::string marker = (dir / "free").string();
  int st = in_child({{"XDG_DATA_HOME", dir.path().c_str()}}, [&] {
    init_logging();
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(3);
    set_crash_release_fd(fd);
    set_crash_cleanup({"/bin/sh", "-c", "flock -n -x \"$0\" true && echo free > \"$1\"", lock, marker});
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(read_whole(marker), "free\n");
}

TEST(InitLogging, NoDataFolderMeansStderrOnly) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 2);
    setenv("XDG_DATA_HOME", "", 1);
    unsetenv("HOME");
    init_logging();
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(out.find("log=stderr\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora
