/*
 * Runs one child process and collects its exit status and, when asked, its output. With a time
 * limit, a single deadline covers reading the pipe and then waiting for the exit, so the two
 * together share the allowed time. Without one, both steps block until the child is done.
 */
#include "audio/sound_server/process.hpp"

#include "base/common/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace velmora::sound_server {

namespace {

using Clock = std::chrono::steady_clock;

// Reads the pipe to its end, unless the deadline comes first (false).
bool read_until(int fd, Clock::time_point deadline, std::string& out) {
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // Each poll lasts at most a second, which also keeps a very long limit within an int; the loop
    // then works out the remaining time afresh.
    const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return true;
    out.append(buf, static_cast<size_t>(got));
  }
}

// Waits for the child until the deadline; then it is killed and reaped.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  // The pause doubles from 1 ms to 2, 4, 8, 16 and 32, then stays at 50, so short programs are
  // noticed quickly and long ones cost few wake-ups.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return st;
    if (r < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so a child that has already ended still yields its status even when
    // the deadline has passed.
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      (void)wait_child(pid);
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

std::optional<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                         const ProcessOptions& opts) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());

  int pipefd[2] = {-1, -1};
  if (opts.capture_stdout && pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;

  SpawnOptions spawn;
  if (opts.stdin_from_null) spawn.in = ChildStream::null();
  if (opts.capture_stdout) spawn.out = ChildStream::from(pipefd[1]);
  else if (opts.stdout_to_null) spawn.out = ChildStream::null();
  if (opts.stderr_to_null) spawn.err = ChildStream::null();
  for (const auto& [k, v] : opts.env) spawn.env.emplace_back(k, v);

  auto pid = spawn_child(argv, spawn);
  // While this process kept its own write end open, the reader would never see the end of the
  // pipe.
  if (opts.capture_stdout) close(pipefd[1]);
  if (!pid) {
    if (opts.capture_stdout) close(pipefd[0]);
    return std::nullopt;
  }
  ProcessResult res;
  std::optional<int> st;
  if (opts.time_limit) {
    const auto deadline = Clock::now() + *opts.time_limit;
    bool read_all = true;
    if (opts.capture_stdout) {
      read_all = read_until(pipefd[0], deadline, res.out);
      close(pipefd[0]);
    }
    // If reading stopped early, the deadline becomes now: a child still running is killed at the
    // first look.
    st = wait_until(*pid, read_all ? deadline : Clock::now());
  } else {
    // Reading comes before waiting because a child blocked on a full pipe would never exit.
    if (opts.capture_stdout) res.out = read_to_end(pipefd[0]);
    st = wait_child(*pid);
  }
  if (!st) return std::nullopt;
  res.status = WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
  return res;
}

}  // namespace velmora::sound_server
