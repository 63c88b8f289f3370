#pragma once
// Child processes started from an argument vector (never a shell).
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
};

// Runs the program (looked up on PATH) and waits for it; nothing when it
// cannot be started.
std::optional<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                         const ProcessOptions& opts);

}  // namespace velmora::sound_server
