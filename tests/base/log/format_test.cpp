// Line layout, level filter and rotation of the log.
#include "base/log/logfile.hpp"

#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

using test::ScopedEnv;
using test::TempDir;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void make_file(const std::filesystem::path& p, std::size_t size, char fill = 'x') {
  std::ofstream out(p, std::ios::binary);
  out << std::string(size, fill);
}

TEST(LogLine, Layout) {
  // 2025-03-01T10:00:00.123Z
  const std::int64_t t = 1740823200123;
  EXPECT_EQ(format_log_line(t, spdlog::level::info, "velmora_translate_lib::engine", "hello"),
            "[2025-03-01T10:00:00.123Z INFO  velmora_translate_lib::engine] hello\n");
  EXPECT_EQ(format_log_line(t, spdlog::level::warn, "", "x"), "[2025-03-01T10:00:00.123Z WARN ] x\n");
  EXPECT_EQ(format_log_line(0, spdlog::level::err, "t", "a\nb"), "[1970-01-01T00:00:00.000Z ERROR t] a\n    b\n");
  EXPECT_EQ(format_log_line(t, spdlog::level::critical, "t", "c").substr(26, 5), "ERROR");
  EXPECT_NE(format_log_line(t, spdlog::level::debug, "t", "c", true).find("\x1b["), std::string::npos);
}

TEST(LogFilter, Directives) {
  std::vector<std::string> warnings;
  auto warn = [&](const std::string& w) { warnings.push_back(w); };
  auto f = LogFilter::parse("warn,velmora_translate_lib::vault=debug,velmora_translate_lib::engine", warn);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(f.level_for("velmora_translate_lib::settings"), spdlog::level::warn);
  EXPECT_EQ(f.level_for("velmora_translate_lib::vault"), spdlog::level::debug);
  EXPECT_EQ(f.level_for("velmora_translate_lib::engine"), spdlog::level::trace);
  EXPECT_EQ(f.max_level(), spdlog::level::trace);

  auto only = LogFilter::parse("velmora_translate_lib::vault=info", warn);
  EXPECT_EQ(only.level_for("other"), spdlog::level::off);

  LogFilter::parse("a=b=c,x=loud,info", warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "warning: invalid logging spec 'a=b=c', ignoring it");
  EXPECT_EQ(warnings[1], "warning: invalid logging spec 'loud', ignoring it");
  warnings.clear();
  auto slashes = LogFilter::parse("info/a/b", warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "warning: invalid logging spec 'info/a/b' (too many '/'s), ignoring it");
  EXPECT_EQ(slashes.level_for("x"), spdlog::level::err);
  EXPECT_EQ(LogFilter::parse("off", warn).max_level(), spdlog::level::off);
  auto text = LogFilter::parse("debug/engine", warn);
  EXPECT_EQ(text.level_for("x"), spdlog::level::debug);
  EXPECT_EQ(text.message_filter(), "engine");
}

TEST(LogFolder, FromEnvironment) {
  {
    ScopedEnv a("XDG_DATA_HOME", "/d"), b("HOME", "/h");
    EXPECT_EQ(log_folder(), std::filesystem::path("/d/com.velmora.desktop/logs"));
  }
  {
    ScopedEnv a("XDG_DATA_HOME", ""), b("HOME", "/h");
    EXPECT_EQ(log_folder(), std::filesystem::path("/h/.local/share/com.velmora.desktop/logs"));
  }
  {
    ScopedEnv a("XDG_DATA_HOME", ""), b("HOME", nullptr);
    EXPECT_FALSE(log_folder());
  }
}

TEST(Rotation, AtStartOnlyPastTheLimit) {
  TempDir dir;
  make_file(dir / "velmora.log", kLogRotateLimit);
  rotate_log_file(dir.path(), kLogRotateLimit);
  EXPECT_EQ(std::filesystem::file_size(dir / "velmora.log"), kLogRotateLimit);

  make_file(dir / "velmora.1.log", 3, 'o');
  make_file(dir / "velmora.log", kLogRotateLimit + 1);
  rotate_log_file(dir.path(), kLogRotateLimit);
  EXPECT_FALSE(std::filesystem::exists(dir / "velmora.log"));
  EXPECT_EQ(std::filesystem::file_size(dir / "velmora.1.log"), kLogRotateLimit + 1);
  rotate_log_file(dir.path(), kLogRotateLimit);  // no file: nothing happens
}

TEST(Rotation, WhileRunningTheRecordPastTheLimitStartsTheNewFile) {
  TempDir dir;
  LogFileWriter w(dir.path(), 100);
  w.set_echo_stderr(false);
  ASSERT_TRUE(w.file_ok());
  EXPECT_EQ(w.write_log_record(std::string(100, 'a')), 100u);
  EXPECT_EQ(w.written(), 100u);
  w.write_log_record("b");  // written == limit: still appended
  EXPECT_EQ(slurp(dir / "velmora.log").size(), 101u);
  EXPECT_FALSE(std::filesystem::exists(dir / "velmora.1.log"));
  w.write_log_record("c");  // written > limit: rotate first
  EXPECT_EQ(slurp(dir / "velmora.log"), "c");
  EXPECT_EQ(slurp(dir / "velmora.1.log").size(), 101u);
  EXPECT_EQ(w.written(), 1u);
}

TEST(Rotation, WriterStartsFromTheFileSize) {
  TempDir dir;
  make_file(dir / "velmora.log", 42);
  LogFileWriter w(dir.path());
  EXPECT_EQ(w.written(), 42u);
}

// What a limiter lets through, in order: count lines as they come due, then
// the records it writes.
class LimiterRun {
 public:
  using Clock = RepeatLimiter::Clock;
  void log(double at_s, const std::string& message, spdlog::level::level_enum level = spdlog::level::info) {
    due_.clear();
    const auto at = t0_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at_s));
    const bool write = limiter_.admit(level, "velmora_translate_lib::engine", message, at, due_);
    for (const auto& l : due_) add(l.message, l.at);
    if (write) add(message, at);
  }
  void drain() {
    due_.clear();
    limiter_.drain(due_);
    for (const auto& l : due_) add(l.message, l.at);
  }
  std::vector<std::string> held() const {
    std::vector<RepeatLimiter::Line> lines;
    limiter_.held_lines(lines);
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.message);
    return out;
  }
  std::vector<std::string> written;
  std::vector<double> written_at;  // seconds from the run's start, as each line is stamped

 private:
  void add(const std::string& message, Clock::time_point at) {
    written.push_back(message);
    written_at.push_back(std::chrono::duration<double>(at - t0_).count());
  }
  const Clock::time_point t0_{std::chrono::seconds(1765000000)};
  RepeatLimiter limiter_;
  std::vector<RepeatLimiter::Line> due_;
};

TEST(RepeatLimiter, AFloodBecomesItsFirstRecordsAndACount) {
  LimiterRun run;
  for (int i = 0; i < 100; ++i)
    run.log(i * 0.01, fmt::format("[out] descartada: column {}, last read: '{}'", i, std::string(1 + i % 3, 'x')));
  EXPECT_EQ(run.written.size(), 5u);
  // Another record once the window is over brings the count first.
  run.log(10.5, "[engine] stopped");
  ASSERT_EQ(run.written.size(), 7u);
  EXPECT_EQ(run.written[5], "[out] descartada: column 99, last read: 'x' (repeated 95 times in 1 s)");
  EXPECT_EQ(run.written[6], "[engine] stopped");
  // The count is stamped with the time of the last record it stands for, not of the one that brought it.
  EXPECT_NEAR(run.written_at[5], 0.99, 1e-6);
  EXPECT_NEAR(run.written_at[6], 10.5, 1e-6);
  // The kind starts afresh after its window.
  run.log(11, "[out] descartada: column 1, last read: 'y'");
  EXPECT_EQ(run.written.back(), "[out] descartada: column 1, last read: 'y'");

  // A steady flood: a few records and one count per window, whatever its rate.
  LimiterRun steady;
  for (int i = 0; i < 30000; ++i) steady.log(i * 0.001, "[in] fila cheia: " + std::to_string(i) + " blocos");
  steady.drain();
  EXPECT_EQ(steady.written.size(), 3u * (RepeatLimiter::kBurst + 1));
  std::uint64_t counted = 0;
  for (const auto& w : steady.written) {
    auto mark = w.find("(repeated ");
    counted += mark == std::string::npos ? 1 : std::stoull(w.substr(mark + 10));
  }
  EXPECT_EQ(counted, 30000u);
}

TEST(RepeatLimiter, OnlyRecordsOfOneKindAreCountedTogether) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"column 1", "column 22", true},
      {"last read: 'x'", "last read: 'yy'", true},
      {"name \"Headset A\"", "name \"B\"", true},
      {"it's 1 o'clock", "it's 2 o'clock", true},
      {"[out] dropped", "[in] dropped", false},
      {"device 'a' opened", "device 'a' closed", false},
      {"unmatched ' 1", "unmatched ' x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        RepeatLimiter::kind_of(spdlog::level::info, "t", c.a) == RepeatLimiter::kind_of(spdlog::level::info, "t", c.b),
        c.same)
        << c.a << " / " << c.b;
  EXPECT_NE(RepeatLimiter::kind_of(spdlog::level::info, "t", "x"),
            RepeatLimiter::kind_of(spdlog::level::warn, "t", "x"));
  EXPECT_NE(RepeatLimiter::kind_of(spdlog::level::info, "a", "x"),
            RepeatLimiter::kind_of(spdlog::level::info, "b", "x"));

  // Two kinds flooding side by side are held back apart; a few records of a
  // third are all written.
  LimiterRun run;
  for (int i = 0; i < 40; ++i) {
    run.log(i * 0.01, "[out] dropped " + std::to_string(i));
    run.log(i * 0.01, "[in] dropped " + std::to_string(i));
    if (i % 10 == 0) run.log(i * 0.01, "[engine] status " + std::to_string(i));
  }
  run.drain();
  EXPECT_EQ(std::count(run.written.begin(), run.written.end(), "[out] dropped 39 (repeated 35 times in 1 s)"), 1);
  EXPECT_EQ(std::count(run.written.begin(), run.written.end(), "[in] dropped 39 (repeated 35 times in 1 s)"), 1);
  EXPECT_EQ(run.written.size(), 2u * (RepeatLimiter::kBurst + 1) + 4u);
}

// An error that says something new word for word (another file, another
// code) is written however many errors alike but for those came before it;
// repeats of one error are held back as any flood. Lower levels keep counting
// records alike but for numbers and quoted texts together.
TEST(RepeatLimiter, AnErrorThatSaysSomethingNewIsNeverHeldBack) {
  LimiterRun run;
  for (int i = 0; i < 6; ++i) run.log(i * 0.1, "cannot open 'a.json': 13", spdlog::level::err);
  run.log(1, "cannot open 'settings.json': 13", spdlog::level::err);
  run.log(1.1, "cannot open 'a.json': 2", spdlog::level::err);
  for (int i = 0; i < 6; ++i) run.log(2 + i * 0.1, "cannot read 'b" + std::to_string(i) + "'", spdlog::level::warn);
  EXPECT_EQ(run.written, (std::vector<std::string>{
                             "cannot open 'a.json': 13",
                             "cannot open 'a.json': 13",
                             "cannot open 'a.json': 13",
                             "cannot open 'a.json': 13",
                             "cannot open 'a.json': 13",
                             "cannot open 'settings.json': 13",
                             "cannot open 'a.json': 2",
                             "cannot read 'b0'",
                             "cannot read 'b1'",
                             "cannot read 'b2'",
                             "cannot read 'b3'",
                             "cannot read 'b4'",
                         }));
  // What an exit writes now: each held kind's count, oldest first.
  EXPECT_EQ(run.held(), (std::vector<std::string>{"cannot open 'a.json': 13 (repeated 1 times in 1 s)",
                                                  "cannot read 'b5' (repeated 1 times in 1 s)"}));

  // A flood of errors that each say something new is still bounded: past
  // kErrorTexts distinct texts of one kind in a window, they are counted.
  LimiterRun flood;
  for (int i = 0; i < 1000; ++i) flood.log(i * 0.001, "frame " + std::to_string(i) + " refused", spdlog::level::err);
  EXPECT_EQ(flood.written.size(), RepeatLimiter::kErrorTexts);
  EXPECT_EQ(flood.held(), std::vector<std::string>{"frame 999 refused (repeated 980 times in 1 s)"});
}

}  // namespace
}  // namespace velmora
