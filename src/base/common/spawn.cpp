/*
 * Starts child processes with posix_spawnp and collects their output and wait status. spawn_child
 * prepares the argument and environment arrays, then the stream actions and signal attributes, and
 * hands them all to one spawn call. The caller owns the returned pid and has to reap it with
 * wait_child.
 */
#include "base/common/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace velmora {

namespace {

std::vector<std::string> child_environment(const SpawnOptions& opts) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    bool replaced = false;
    // The '=' check keeps an override of PATH from also dropping a variable such as PATHEXT; the
    // size test keeps the index in range.
    for (const auto& [name, value] : opts.env)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  // An override without a value was dropped above and is not added back, which removes the
  // variable.
  for (const auto& [name, value] : opts.env)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

void add_stream(posix_spawn_file_actions_t& fa, const ChildStream& s, int target) {
  switch (s.kind) {
    case ChildStream::Kind::Inherit: break;
    case ChildStream::Kind::Null:
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case ChildStream::Kind::Fd: posix_spawn_file_actions_adddup2(&fa, s.fd, target); break;
  }
}

// The result points into the strings of texts, so that vector must outlive it unchanged; the
// closing null ends the array for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& args, const SpawnOptions& opts) {
  if (args.empty()) return std::unexpected(EINVAL);
  std::vector<std::string> arg_texts = args;
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  char** env = environ;
  if (!opts.env.empty()) {
    env_texts = child_environment(opts);
    envp = pointers(env_texts);
    env = envp.data();
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  add_stream(fa, opts.in, 0);
  add_stream(fa, opts.out, 1);
  add_stream(fa, opts.err, 2);
  // File actions run in the order added, so this comes last: earlier it would close the
  // descriptors that the dup2 actions copy from.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (opts.default_signals) {
    sigset_t none, deflt;
    sigemptyset(&none);
    sigemptyset(&deflt);
    // An ignored signal stays ignored across exec, so SIGPIPE has to be reset explicitly.
    sigaddset(&deflt, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &deflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so rc is used and not errno.
  const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// End of file on a pipe comes only once every write end is closed, so the caller must close its
// own copy first. A read error also ends the loop, and the bytes read so far are returned.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fd);
  return out;
}

std::optional<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // This is the raw status, to be taken apart with WIFEXITED and WEXITSTATUS; on Linux exit code 1
  // appears as 256.
  return status;
}

}  // namespace velmora
