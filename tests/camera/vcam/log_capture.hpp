/*
 * Hooks a 64-entry ring buffer sink into the logger that log() returns, holds that logger at info
 * level, and undoes both on destruction, so a test can compare logged texts.
 */
#pragma once
// Records the messages of the camera's log target while the object lives.
#include "camera/vcam/log.hpp"

#include <algorithm>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

namespace velmora::vcam::test {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    // The pattern "%v" with an empty line ending keeps just the message text, so prefixes match
    // from its first character.
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::utc, ""));
    logger_ = log();
    previous_ = logger_->level();
    logger_->set_level(spdlog::level::info);
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Removes this object's own sink, found by pointer, and leaves the others attached.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(previous_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Beyond 64 messages the oldest are overwritten.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Lines that begin with `prefix`.
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum previous_;
};

}  // namespace velmora::vcam::test
