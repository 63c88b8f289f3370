#include "base/log/logfile.hpp"

#include "base/common/paths.hpp"
#include "base/common/signal_stack.hpp"
#include "base/log/target.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora {

namespace {

std::recursive_mutex& stderr_mu() {
  static std::recursive_mutex mu;
  return mu;
}

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian); no library call,
// so the signal handler can use it too.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// Writes "YYYY-MM-DDTHH:MM:SS.mmmZ" (24 chars) into out.
void format_time(std::int64_t unix_ms, char* out) {
  std::int64_t secs = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
  int ms = static_cast<int>(unix_ms - secs * 1000);
  std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int sod = static_cast<int>(secs - days * 86400);
  int y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  auto put = [&](int v, int width, char*& p) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  char* p = out;
  put(y, 4, p);
  *p++ = '-';
  put(static_cast<int>(mo), 2, p);
  *p++ = '-';
  put(static_cast<int>(d), 2, p);
  *p++ = 'T';
  put(sod / 3600, 2, p);
  *p++ = ':';
  put(sod / 60 % 60, 2, p);
  *p++ = ':';
  put(sod % 60, 2, p);
  *p++ = '.';
  put(ms, 3, p);
  *p++ = 'Z';
}

const char* level_name(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return "INFO ";
    case spdlog::level::warn: return "WARN ";
    default: return "ERROR";
  }
}

const char* level_colour(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (l == "off") return spdlog::level::off;
  if (l == "error") return spdlog::level::err;
  if (l == "warn") return spdlog::level::warn;
  if (l == "info") return spdlog::level::info;
  if (l == "debug") return spdlog::level::debug;
  if (l == "trace") return spdlog::level::trace;
  return std::nullopt;
}

std::int64_t ms_since_epoch(RepeatLimiter::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::atomic<int> g_file_fd{-1};

// The count lines of records held back, formatted in advance for the exits
// that cannot take the sink's lock (a fatal signal's handler, the exit
// watchdog). Two buffers: the published one is complete, the other is the one
// being written. Once such an exit has taken them nothing writes them again,
// so the buffer it reads is one nobody writes. Static storage: nothing to
// allocate when they are needed.
struct HeldLineStore {
  static constexpr std::size_t kBytes = 64 * 1024;
  char text[2][kBytes];
  std::atomic<std::size_t> length[2];
  std::atomic<int> published;
  std::atomic<bool> taken;
};
HeldLineStore g_held_lines{};
std::mutex g_held_lines_mu;  // one writer at a time (the exits never take it)

// What an exit would write now: kept up after every record that changes it.
// Whole lines only; past the store's size the newest lines are left out.
void publish_held_lines(const std::vector<RepeatLimiter::Line>& lines) {
  std::lock_guard lock(g_held_lines_mu);
  if (g_held_lines.taken.load()) return;
  const int next = 1 - g_held_lines.published.load();
  std::size_t n = 0;
  for (const auto& l : lines) {
    const std::string line = format_log_line(ms_since_epoch(l.at), l.level, l.target, l.message);
    if (line.size() > HeldLineStore::kBytes - n) break;
    std::memcpy(g_held_lines.text[next] + n, line.data(), line.size());
    n += line.size();
  }
  g_held_lines.length[next].store(n);
  g_held_lines.published.store(next);
}

// The sink every logger shares: formats one line per record and hands it to
// the writer in one call. Floods of one kind of record are held back here, so
// the bound holds for every source.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(std::shared_ptr<LogFileWriter> writer, bool colour, std::string msg_filter)
      : writer_(std::move(writer)), colour_(colour), msg_filter_(std::move(msg_filter)) {}
  LogFileWriter& writer() { return *writer_; }

  // Writes the counts of what is held back.
  void drain() {
    std::lock_guard lock(mutex_);
    due_.clear();
    limiter_.drain(due_);
    write_due();
    publish();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view text(msg.payload.data(), msg.payload.size());
    if (!msg_filter_.empty() && text.find(msg_filter_) == std::string_view::npos) return;
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    due_.clear();
    const bool write = limiter_.admit(msg.level, target, text, msg.time, due_);
    write_due();
    if (write) writer_->write_log_record(format_log_line(ms_since_epoch(msg.time), msg.level, target, text, colour_));
    // After the writes: a crash in between writes a count twice rather than never.
    publish();
  }
  // Called after every record (loggers flush on every level): holds nothing back.
  void flush_() override {
    std::lock_guard lock(stderr_mu());
    std::fflush(stderr);
  }

 private:
  // Each count line with its own time: that of the last record it stands for.
  void write_due() {
    for (const auto& l : due_)
      writer_->write_log_record(format_log_line(ms_since_epoch(l.at), l.level, l.target, l.message, colour_));
  }
  void publish() {
    if (limiter_.version() == published_) return;
    published_ = limiter_.version();
    held_.clear();
    limiter_.held_lines(held_);
    publish_held_lines(held_);
  }

  std::shared_ptr<LogFileWriter> writer_;
  bool colour_;
  std::string msg_filter_;
  RepeatLimiter limiter_;
  std::vector<RepeatLimiter::Line> due_, held_;
  std::uint64_t published_ = 0;
};

struct LogState {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
  LogFilter filter = LogFilter::parse("info", [](const std::string&) {});
  bool initialised = false;
  bool silent = false;
};

LogState& state() {
  static LogState* s = [] {
    auto* st = new LogState();  // lives for the process: loggers may log during exit
    // Until the log is set up, records go to standard error with the same line layout.
    auto w = std::make_shared<LogFileWriter>(std::filesystem::path());
    st->dist->add_sink(std::make_shared<LineSink>(w, isatty(2) == 1, ""));
    return st;
  }();
  return *s;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& target) {
  auto& st = state();
  auto lg = std::make_shared<spdlog::logger>(target, st.dist);
  lg->set_level(st.silent ? spdlog::level::off : st.filter.level_for(target));
  lg->flush_on(spdlog::level::trace);
  return lg;
}

// Panic hook state read by the signal handler: plain atomics only (g_file_fd above).
std::atomic<bool> g_panic_enabled{true};
std::atomic<bool> g_panic_logged{false};
char g_proc_comm[17] = {0};
std::terminate_handler g_prev_terminate = nullptr;
struct sigaction g_prev_actions[32];
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// The crash clean-up's command, built in full beforehand: the handler only
// reads it. Replaced ones are never freed (a handler may be reading them).
struct CrashCleanup {
  std::vector<std::string> args;
  std::vector<char*> argv;  // args' texts, then null
};
std::atomic<const CrashCleanup*> g_crash_cleanup{nullptr};
std::atomic<int> g_crash_release_fd{-1};
constexpr int kCleanupWaitMs = 3000;

// Runs the clean-up command in a child and waits for it a while; one that takes
// longer goes on alone after this process has ended. _Fork, not fork: no atfork
// handlers, no locks that the crashed thread may hold.
void run_crash_cleanup() {
  const CrashCleanup* c = g_crash_cleanup.load();
  if (!c) return;
  // Closing lets go of the lock on it, which the child must be able to take.
  if (const int fd = g_crash_release_fd.exchange(-1); fd >= 0) close(fd);
  pid_t pid = _Fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Like every child of ours it keeps only its standard streams (the
    // signal-safe form of spawn_child's rule: no allocation here).
    close_range(3, ~0U, 0);
    execv(c->argv[0], c->argv.data());
    _exit(127);
  }
  if (pid < 0) return;
  for (int waited = 0; waited < kCleanupWaitMs; waited += 10) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) return;
    timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

void thread_name(char* out /* 17 bytes */) {
  char name[17] = {0};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  bool is_main = syscall(SYS_gettid) == getpid();
  // A thread nobody named carries the process's name.
  if (std::strcmp(name, g_proc_comm) == 0 || name[0] == 0) {
    std::strcpy(out, is_main ? "main" : "?");
    return;
  }
  std::strcpy(out, name);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
  }
}

// Async-signal-safe as far as practical: fixed buffers, write(2), and
// backtrace_symbols_fd (backtrace() is warmed up at install time so it does
// not load its library here).
void fatal_signal_handler(int sig, siginfo_t*, void*) {
  // What the log held back comes first: it happened before.
  write_held_log_lines();
  if (g_panic_enabled.load() && !g_panic_logged.exchange(true)) {
    char line[256];
    std::size_t n = 0;
    auto add = [&](const char* s) {
      while (*s && n < sizeof line - 1) line[n++] = *s++;
    };
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    char tbuf[25] = {0};
    format_time(static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, tbuf);
    char tname[17];
    thread_name(tname);
    add("[");
    add(tbuf);
    add(" ERROR velmora_translate_lib::logfile] PANIC on thread ");
    add(tname);
    add(": panicked at ");
    add(signal_name(sig));
    add("\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    int fds[2] = {2, g_file_fd.load()};
    for (int fd : fds) {
      if (fd < 0) continue;
      write_all(fd, line, n);
      for (int i = 0; i < count; ++i) {
        write_all(fd, "    ", 4);
        backtrace_symbols_fd(&frames[i], 1, fd);
      }
    }
  }
  static std::atomic<bool> cleaned{false};
  if (!cleaned.exchange(true)) run_crash_cleanup();
  // Hand the signal to whoever had it before (the default action ends the process).
  if (sig > 0 && sig < 32) sigaction(sig, &g_prev_actions[sig], nullptr);
  raise(sig);
}

void on_terminate() {
  std::string what;
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {}
  }
  if (g_panic_enabled.load() && !g_panic_logged.exchange(true)) {
    // What the log held back comes first: it happened before.
    flush_log();
    char tname[17];
    thread_name(tname);
    void* frames[64];
    int count = backtrace(frames, 64);
    std::string bt;
    if (char** syms = backtrace_symbols(frames, count)) {
      for (int i = 0; i < count; ++i) {
        if (i) bt += '\n';
        bt += syms[i];
      }
      std::free(syms);
    }
    std::string description = "panicked at std::terminate";
    if (!what.empty()) description += ":\n" + what;
    auto lg = target_logger(log_target("logfile"));
    lg->error(panic_message(tname, description, bt));
    lg->flush();
  }
  if (g_prev_terminate) g_prev_terminate();
  std::abort();
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* warm[2];
    backtrace(warm, 2);
    prctl(PR_GET_NAME, g_proc_comm, 0, 0, 0);
    g_prev_terminate = std::set_terminate(on_terminate);
    // The handler runs on the thread's alternate stack (SA_ONSTACK), so a stack
    // overflow is reported too; the run time's threads get one as they start.
    ensure_signal_stack();
    struct sigaction sa {};
    sa.sa_sigaction = fatal_signal_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &sa, &g_prev_actions[sig]);
  });
}

}  // namespace

void set_crash_cleanup(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    g_crash_cleanup.store(nullptr);
    return;
  }
  auto* c = new CrashCleanup{argv, {}};
  for (auto& a : c->args) c->argv.push_back(a.data());
  c->argv.push_back(nullptr);
  g_crash_cleanup.store(c);
}

std::string RepeatLimiter::kind_of(spdlog::level::level_enum level, std::string_view target, std::string_view message) {
  std::string k;
  k.reserve(target.size() + message.size() + 4);
  k += static_cast<char>('0' + static_cast<int>(level));
  k += target;
  k += '\0';
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (c >= '0' && c <= '9') {
      while (i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9') ++i;
      k += '#';
      continue;
    }
    if (c == '\'' || c == '"') {
      const auto close = message.find(c, i + 1);
      if (close != std::string_view::npos) {
        k += c;
        k += '*';
        k += c;
        i = close;
        continue;
      }
    }
    k += c;
  }
  return k;
}

RepeatLimiter::Line RepeatLimiter::count_line(const Kind& k) const {
  const auto span = std::chrono::ceil<std::chrono::seconds>(k.last_held - k.start).count();
  return {k.level, k.target,
          fmt::format("{} (repeated {} times in {} s)", k.last, k.held, std::max<std::int64_t>(span, 1)), k.last_held};
}

void RepeatLimiter::emit_held(Kind& k, std::vector<Line>& due) {
  if (k.held == 0) return;
  due.push_back(count_line(k));
  k.held = 0;
  ++version_;
}

void RepeatLimiter::held_lines(std::vector<Line>& out) const {
  const std::size_t from = out.size();
  for (const auto& [key, k] : kinds_)
    if (k.held > 0) out.push_back(count_line(k));
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
            [](const Line& a, const Line& b) { return a.at < b.at; });
}

void RepeatLimiter::end_windows(Clock::time_point at, std::vector<Line>& due) {
  if (at < next_due_) return;
  next_due_ = Clock::time_point::max();
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& k = it->second;
    if (at - k.start >= kWindow) {
      emit_held(k, due);
      it = kinds_.erase(it);
      continue;
    }
    if (k.held > 0) next_due_ = std::min(next_due_, k.start + kWindow);
    ++it;
  }
}

void RepeatLimiter::make_room(std::vector<Line>& due) {
  auto oldest = kinds_.begin();
  for (auto it = kinds_.begin(); it != kinds_.end(); ++it)
    if (it->second.start < oldest->second.start) oldest = it;
  if (oldest == kinds_.end()) return;
  emit_held(oldest->second, due);
  kinds_.erase(oldest);
}

bool RepeatLimiter::admit(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                          Clock::time_point at, std::vector<Line>& due) {
  end_windows(at, due);
  std::string key = kind_of(level, target, message);
  auto it = kinds_.find(key);
  // A window that is over (or a clock that went back) starts a new one.
  if (it != kinds_.end() && (at - it->second.start >= kWindow || at < it->second.start)) {
    emit_held(it->second, due);
    kinds_.erase(it);
    it = kinds_.end();
  }
  if (it == kinds_.end()) {
    if (kinds_.size() >= kKinds) make_room(due);
    Kind k;
    k.start = at;
    k.written = 1;
    k.level = level;
    k.target = std::string(target);
    if (level >= spdlog::level::err) k.error_texts.emplace_back(message);
    kinds_.emplace(std::move(key), std::move(k));
    return true;
  }
  Kind& k = it->second;
  // An error not written yet in this window says something new (another file,
  // another code): it is written while the kind has room for such texts.
  bool new_error = false;
  if (level >= spdlog::level::err && k.error_texts.size() < kErrorTexts)
    new_error = std::find(k.error_texts.begin(), k.error_texts.end(), message) == k.error_texts.end();
  if (k.written < kBurst || new_error) {
    ++k.written;
    if (new_error) k.error_texts.emplace_back(message);
    return true;
  }
  if (k.held == 0) next_due_ = std::min(next_due_, k.start + kWindow);
  ++k.held;
  k.last_held = at;
  k.last.assign(message);
  ++version_;
  return false;
}

void RepeatLimiter::drain(std::vector<Line>& due) {
  for (auto& [key, k] : kinds_) emit_held(k, due);
  next_due_ = Clock::time_point::max();
}

void set_crash_release_fd(int fd) { g_crash_release_fd.store(fd); }

void write_held_log_lines() {
  if (g_held_lines.taken.exchange(true)) return;
  const int p = g_held_lines.published.load();
  const std::size_t n = g_held_lines.length[p].load();
  if (n == 0) return;
  for (int fd : {2, g_file_fd.load()})
    if (fd >= 0) write_all(fd, g_held_lines.text[p], n);
}

std::string format_log_line(std::int64_t unix_ms, spdlog::level::level_enum level, std::string_view target,
                            std::string_view message, bool colour) {
  char tbuf[25] = {0};
  format_time(unix_ms, tbuf);
  std::string out;
  out.reserve(message.size() + target.size() + 48);
  out += '[';
  out.append(tbuf, 24);
  out += ' ';
  if (colour) out += level_colour(level);
  out += level_name(level);
  if (colour) out += "\x1b[0m";
  if (!target.empty()) {
    out += ' ';
    out += target;
  }
  out += "] ";
  for (char c : message) {
    out += c;
    if (c == '\n') out += "    ";
  }
  out += '\n';
  return out;
}

LogFilter LogFilter::parse(std::string_view spec, const std::function<void(const std::string&)>& warn) {
  LogFilter f;
  f.default_ = spdlog::level::off;
  bool any = false;
  std::string_view mods = spec;
  auto slash = spec.find('/');
  if (slash != std::string_view::npos) {
    if (spec.find('/', slash + 1) != std::string_view::npos) {
      warn(fmt::format("warning: invalid logging spec '{}' (too many '/'s), ignoring it", spec));
      f.default_ = spdlog::level::err;
      return f;
    }
    mods = spec.substr(0, slash);
    f.msg_filter_ = std::string(spec.substr(slash + 1));
  }
  std::size_t pos = 0;
  while (pos <= mods.size()) {
    auto comma = mods.find(',', pos);
    std::string_view part = mods.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    pos = comma == std::string_view::npos ? mods.size() + 1 : comma + 1;
    // Surrounding blanks are not part of a directive.
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto l = parse_level(part)) {
        f.default_ = *l;
      } else {
        f.directives_.emplace_back(std::string(part), spdlog::level::trace);
      }
      any = true;
      continue;
    }
    if (part.find('=', eq + 1) != std::string_view::npos) {
      warn(fmt::format("warning: invalid logging spec '{}', ignoring it", part));
      continue;
    }
    std::string_view name = part.substr(0, eq), lvl = part.substr(eq + 1);
    std::optional<spdlog::level::level_enum> l = lvl.empty() ? std::optional(spdlog::level::trace) : parse_level(lvl);
    if (!l) {
      warn(fmt::format("warning: invalid logging spec '{}', ignoring it", lvl));
      continue;
    }
    if (name.empty()) f.default_ = *l;
    else f.directives_.emplace_back(std::string(name), *l);
    any = true;
  }
  if (!any) f.default_ = spdlog::level::err;
  return f;
}

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best_len = 0;
  bool found = false;
  auto level = default_;
  for (const auto& [name, l] : directives_) {
    if (target.substr(0, name.size()) == name && (!found || name.size() >= best_len)) {
      best_len = name.size();
      level = l;
      found = true;
    }
  }
  return level;
}

spdlog::level::level_enum LogFilter::max_level() const {
  auto m = default_;
  for (const auto& d : directives_) m = std::min(m, d.second);
  return m;
}

std::optional<std::filesystem::path> log_folder() {
  std::string data = env_or_empty("XDG_DATA_HOME");
  std::filesystem::path base;
  if (!data.empty()) {
    base = data;
  } else {
    std::string home = env_or_empty("HOME");
    if (home.empty()) return std::nullopt;
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppId / "logs";
}

void rotate_log_file(const std::filesystem::path& folder, std::uint64_t limit) {
  auto cur = folder / "velmora.log";
  struct stat st {};
  if (::stat(cur.c_str(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    auto old = folder / "velmora.1.log";
    ::unlink(old.c_str());
    ::rename(cur.c_str(), old.c_str());
  }
}

LogFileWriter::LogFileWriter(std::filesystem::path folder, std::uint64_t limit)
    : folder_(std::move(folder)), limit_(limit) {
  if (folder_.empty()) return;
  open_file();
  if (fd_ >= 0) {
    struct stat st {};
    written_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
}

LogFileWriter::~LogFileWriter() {
  if (fd_ >= 0) {
    if (g_file_fd.load() == fd_) g_file_fd.store(-1);
    ::close(fd_);
  }
}

void LogFileWriter::open_file() {
  // The log is written with 0600 like every other file of the application.
  fd_ = ::open((folder_ / "velmora.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

std::size_t LogFileWriter::write_log_record(std::string_view bytes) {
  if (echo_stderr_) {
    std::lock_guard lock(stderr_mu());
    write_all(2, bytes.data(), bytes.size());
  }
  if (!folder_.empty() && written_ > limit_) {
    bool published = fd_ >= 0 && g_file_fd.load() == fd_;
    if (fd_ >= 0) {
      if (published) g_file_fd.store(-1);
      ::close(fd_);
      fd_ = -1;
    }
    rotate_log_file(folder_, limit_);
    open_file();
    if (published) g_file_fd.store(fd_);
    written_ = 0;
  }
  if (fd_ >= 0) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    bool ok = true;
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    if (ok) written_ += bytes.size();
  }
  return bytes.size();
}

void flush_log() {
  auto& st = state();
  {
    std::lock_guard lock(st.mu);
    for (const auto& sink : st.dist->sinks())
      if (auto* line_sink = dynamic_cast<LineSink*>(sink.get())) line_sink->drain();
  }
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

std::string panic_message(std::string_view thread, std::string_view description, std::string_view backtrace) {
  return fmt::format("PANIC on thread {}: {}\n{}", thread, description, backtrace);
}

std::shared_ptr<spdlog::logger> target_logger(const std::string& target) {
  auto& st = state();
  std::lock_guard lock(st.mu);
  if (auto lg = spdlog::get(target)) return lg;
  auto lg = make_logger(target);
  spdlog::register_logger(lg);
  return lg;
}

void install_silent_logging() {
  auto& st = state();
  std::lock_guard lock(st.mu);
  st.silent = true;
  st.dist->set_sinks({});
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(spdlog::level::off); });
  auto def = std::make_shared<spdlog::logger>("", st.dist);
  def->set_level(spdlog::level::off);
  spdlog::set_default_logger(def);
}

void init_logging() {
  auto& st = state();
  std::string first_log = "stderr";
  {
    std::lock_guard lock(st.mu);
    if (st.initialised) return;
    st.initialised = true;
    st.silent = false;

    const char* spec_env = std::getenv(kLogLevelVar);
    std::string spec = spec_env ? spec_env : "info";
    st.filter = LogFilter::parse(spec, [](const std::string& w) {
      std::lock_guard l(stderr_mu());
      std::string line = w + "\n";
      write_all(2, line.data(), line.size());
    });
    std::string style = env_or_empty(kLogStyleVar);

    std::shared_ptr<LogFileWriter> writer;
    if (auto folder = log_folder()) {
      std::error_code ec;
      std::filesystem::create_directories(*folder, ec);
      if (!ec || std::filesystem::is_directory(*folder)) {
        rotate_log_file(*folder, kLogRotateLimit);
        auto w = std::make_shared<LogFileWriter>(*folder, kLogRotateLimit);
        if (w->file_ok()) {
          writer = w;
          first_log = (*folder / "velmora.log").string();
          g_file_fd.store(w->fd());
        }
      }
    }
    bool colour;
    if (style == "always") colour = true;
    else if (style == "never") colour = false;
    else colour = !writer && isatty(2) == 1;
    if (!writer) writer = std::make_shared<LogFileWriter>(std::filesystem::path());
    // What the first sink (standard error) held back is written before it goes.
    for (const auto& sink : st.dist->sinks())
      if (auto* line_sink = dynamic_cast<LineSink*>(sink.get())) line_sink->drain();
    st.dist->set_sinks({std::make_shared<LineSink>(writer, colour, st.filter.message_filter())});

    const auto& filter = st.filter;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->set_level(filter.level_for(l->name())); });
    auto def = std::make_shared<spdlog::logger>("", st.dist);
    def->set_level(filter.level_for(""));
    def->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(def);
    g_panic_enabled.store(filter.max_level() != spdlog::level::off);
  }
  target_logger(log_target("logfile"))
      ->info("Velmora Translate {} start pid={} os=linux log={}", kAppVersion, ::getpid(), first_log);
  install_panic_hook();
}

}  // namespace velmora
