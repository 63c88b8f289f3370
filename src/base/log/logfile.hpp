#pragma once
// The diagnostic log: every record goes to standard error and to
// app data/logs/velmora.log, rotated to one old generation (velmora.1.log) past
// 5 MiB at start and while running; fatal signals and std::terminate are
// written with a backtrace before the previous handler runs.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::uint64_t kLogRotateLimit = 5242880;
// Environment variables of the level filter (spdlog's own variable: "info",
// "warn,velmora_translate_lib::vault=debug") and of the colour style ("always",
// "never", anything else automatic).
inline constexpr const char* kLogLevelVar = "SPDLOG_LEVEL";
inline constexpr const char* kLogStyleVar = "VELMORA_LOG_STYLE";

// Sets up logging once, as the application's very first step; never fails.
void init_logging();

// For the command-line modes: records are dropped (nothing reaches standard output).
void install_silent_logging();

// The logger of a full target name, created on first use.
std::shared_ptr<spdlog::logger> target_logger(const std::string& target);

// The log folder: $XDG_DATA_HOME (when set and not empty), else $HOME/.local/share
// (when HOME is set and not empty), then the identifier and "logs"; none otherwise.
std::optional<std::filesystem::path> log_folder();

// Renames velmora.log to velmora.1.log (deleting an older one first) when it is
// larger than `limit` bytes.
void rotate_log_file(const std::filesystem::path& folder, std::uint64_t limit);

// The file side of the log sink: counts what it wrote and rotates past the limit.
class LogFileWriter {
 public:
  // Opens velmora.log in `folder` for appending; `file_ok()` tells whether it worked.
  LogFileWriter(std::filesystem::path folder, std::uint64_t limit = kLogRotateLimit);
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Writes one formatted record to standard error and to the file; always
  // reports the whole length.
  std::size_t write_log_record(std::string_view bytes);

  bool file_ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint64_t written() const { return written_; }
  void set_written(std::uint64_t w) { written_ = w; }
  // When false, records go to the file only (tests).
  void set_echo_stderr(bool on) { echo_stderr_ = on; }

 private:
  void open_file();
  std::filesystem::path folder_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  int fd_ = -1;
  bool echo_stderr_ = true;
};

// Holds back a flood of one kind of record, so that a source that logs
// thousands of times a second cannot push the run's history out of the two
// files. Within kWindow of the first record of a kind, the first kBurst are
// written and the rest are counted; once the window is over (noticed at the
// next record of any kind, or at flush_log) one line stands for them: the last
// one held back followed by " (repeated N times in S s)", stamped with that
// record's own time. Records are of one kind when level, target and message
// agree once runs of digits and quoted texts are left out ("column 17", "last
// read: 'x'"): a flood from one place varies in those. An error that says
// something new word for word (another file, another code) is written even past
// kBurst, up to kErrorTexts such texts a window, so the first of each error is
// never held back behind another while a flood of errors stays bounded.
//
// What is held back is written on every exit the process controls: the exit
// (flush_log), a restart, the panic record of std::terminate, and, without any
// lock, a fatal signal and the exit watchdog (write_held_log_lines).
class RepeatLimiter {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr std::chrono::seconds kWindow{10};
  static constexpr int kBurst = 5;
  // Kinds followed at once; a new kind past this ends the oldest window early.
  static constexpr std::size_t kKinds = 256;
  // Distinct error texts a kind writes in one window, its first kBurst records included.
  static constexpr std::size_t kErrorTexts = 20;

  struct Line {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
    Clock::time_point at;  // the time the line is stamped with
  };

  // Whether the record is written; `due` gets the count lines to write before it.
  bool admit(spdlog::level::level_enum level, std::string_view target, std::string_view message, Clock::time_point at,
             std::vector<Line>& due);
  // The count lines of every kind with records held back, whatever its window.
  void drain(std::vector<Line>& due);
  // The same lines without ending anything: what an exit would write now.
  void held_lines(std::vector<Line>& out) const;
  // Moves on whenever what is held back changes.
  std::uint64_t version() const { return version_; }

  // The kind of a record (level, target, message without digits and quoted texts).
  static std::string kind_of(spdlog::level::level_enum level, std::string_view target, std::string_view message);

 private:
  struct Kind {
    Clock::time_point start;
    int written = 0;
    std::uint64_t held = 0;
    Clock::time_point last_held;
    std::string last;  // the last record held back
    spdlog::level::level_enum level = spdlog::level::info;
    std::string target;
    std::vector<std::string> error_texts;  // the error texts written in this window (at most kErrorTexts)
  };
  void emit_held(Kind& k, std::vector<Line>& due);
  void end_windows(Clock::time_point at, std::vector<Line>& due);
  void make_room(std::vector<Line>& due);

  Line count_line(const Kind& k) const;

  std::unordered_map<std::string, Kind> kinds_;
  // The earliest end of a window with records held back.
  Clock::time_point next_due_ = Clock::time_point::max();
  std::uint64_t version_ = 0;
};

// Writes the count lines of records held back and flushes the log: at the exit.
void flush_log();

// Writes the count lines of records held back as they stood at the last
// record, from storage the log keeps formatted for it, with write(2) alone (no
// lock, no allocation): for an exit that cannot wait for the log (a fatal
// signal's handler, the exit watchdog). The first call writes them; from then
// on that storage is no longer kept up.
void write_held_log_lines();

// One log line: "[<UTC time with ms>Z <LEVEL> <target>] <message>\n", the
// level padded to five, continuation lines indented by four blanks.
std::string format_log_line(std::int64_t unix_ms, spdlog::level::level_enum level, std::string_view target,
                            std::string_view message, bool colour = false);

// The level filter: comma-separated directives "level", "target" or
// "target=level", optionally followed by "/text"; the longest matching target
// prefix wins.
class LogFilter {
 public:
  // Parses a filter text; each malformed directive is reported through `warn` as
  // "warning: invalid logging spec '...', ignoring it" and skipped.
  static LogFilter parse(std::string_view spec, const std::function<void(const std::string&)>& warn);
  spdlog::level::level_enum level_for(std::string_view target) const;
  // The most verbose level any directive admits (off when none).
  spdlog::level::level_enum max_level() const;
  // Text after a "/": only records whose message contains it are written.
  const std::string& message_filter() const { return msg_filter_; }

 private:
  std::string msg_filter_;
  spdlog::level::level_enum default_ = spdlog::level::err;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> directives_;
};

// A command (program path and arguments) that a fatal signal runs after its
// panic record, in a child process, waiting up to 3 s for it: what must happen
// even when the process dies. Replaces the one set before; empty: none.
void set_crash_cleanup(const std::vector<std::string>& argv);

// A descriptor the fatal-signal handler closes before it runs the clean-up:
// a lock this process holds that the clean-up's own process must find free
// (-1: none).
void set_crash_release_fd(int fd);

// Builds the panic record's text for a thread name, a description and a backtrace.
std::string panic_message(std::string_view thread, std::string_view description, std::string_view backtrace);

}  // namespace velmora
