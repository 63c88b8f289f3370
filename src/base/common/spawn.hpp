#pragma once
// Child processes: started from an argument vector (never a shell), looked up
// on PATH, holding their three standard streams and no other descriptor of
// ours. Asio opens sockets without close-on-exec: a long-lived child that
// inherited a connection's socket would keep it open after we close it, and
// its peer would never learn the connection ended.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// What one of the child's standard streams is.
struct ChildStream {
  enum class Kind { Inherit, Null, Fd };
  Kind kind = Kind::Inherit;
  int fd = -1;  // with Fd: our descriptor the stream becomes

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Kind::Null, -1}; }
  static ChildStream from(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnOptions {
  ChildStream in, out, err;
  // Laid over this process's environment: an entry replaces the variable of its
  // name, or (without a value) removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The child starts with no signal blocked and SIGPIPE at its default,
  // whatever this process changed.
  bool default_signals = false;
};

// Starts argv[0] with argv; the error is the errno of the failure.
std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

// Reads a child's stream until the child closes it (through interruptions),
// then closes our end.
std::string read_to_end(int fd);

// Waits for the child to end (through interruptions); its wait status, or
// nothing when it cannot be waited for.
std::optional<int> wait_child(pid_t pid);

}  // namespace velmora
