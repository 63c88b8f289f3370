// The stand-in translation server program (velmora_translation_standin) as a
// child of a test that runs the whole application against it: its script as
// JSON, its report lines collected by a reader thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/common/json.hpp"
#include "base/common/spawn.hpp"

namespace velmora::test {

class Standin {
 public:
  explicit Standin(const json& script) {
    const char* bin = std::getenv("VELMORA_BINARY_DIR");
    const std::vector<std::string> args = {std::string(bin ? bin : ".") + "/tests/support/velmora_translation_standin",
                                           "--script-json", script.dump()};
    // Close-on-exec: another child started meanwhile must not hold the pipe open,
    // or the reader would never see its end.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = spawn_child(args, {.out = ChildStream::from(out[1])}).value_or(-1);
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      FILE* f = fdopen(fd, "r");
      char* line = nullptr;
      size_t cap = 0;
      for (ssize_t n; (n = getline(&line, &cap, f)) > 0;) {
        json j = json::parse(std::string(line, n), nullptr, false);
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(j));
      }
      free(line);
      fclose(f);
    });
  }
  ~Standin() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_child(pid_);
    }
    if (reader_.joinable()) reader_.join();
  }
  // The report lines with this event.
  std::vector<json> events(const std::string& event) const {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (const auto& l : lines_)
      if (l.is_object() && l.value("event", "") == event) out.push_back(l);
    return out;
  }
  std::string url() const {
    auto l = events("listening");
    return l.empty() ? std::string() : l.front().value("url", "");
  }
  std::string all() const {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : lines_) s += l.dump() + "\n";
    return s;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;
  std::vector<json> lines_;
};

}  // namespace velmora::test
