#pragma once
// Child processes started from an argument vector (never a shell).
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::sound_server {

struct ProcessResult {
  int status = -1;  // exit status; -1 when killed by a signal
  std::string out;  // captured standard output (when asked)
};

struct ProcessOptions {
  bool capture_stdout = false;
  bool stdout_to_null = false;
  bool stderr_to_null = false;
  bool stdin_from_null = false;
  // Extra environment entries laid over the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Past this the program is killed and the run answers nothing (a sound
  // server that accepts a connection and then never answers holds pactl for
  // ever); none: no limit.
  std::optional<std::chrono::milliseconds> time_limit;
};

// Runs the program (looked up on PATH) and waits for it, within the time
// limit; nothing when it cannot be started or was killed at the limit.
std::optional<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                         const ProcessOptions& opts);

}  // namespace velmora::sound_server
