#include "audio/sound_server/process.hpp"

#include "base/common/spawn.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::sound_server {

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
  if (opts.capture_stdout) close(pipefd[1]);
  if (!pid) {
    if (opts.capture_stdout) close(pipefd[0]);
    return std::nullopt;
  }
  ProcessResult res;
  if (opts.capture_stdout) res.out = read_to_end(pipefd[0]);
  auto st = wait_child(*pid);
  if (!st) return std::nullopt;
  res.status = WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
  return res;
}

}  // namespace velmora::sound_server
