/*
 * Both send methods append to one mutex-guarded list in call order and deliver nothing; tests read
 * copies of it, whole or by event name, and can empty it between steps.
 */
#pragma once
// An application handle for tests: records every event it is asked to send.
#include "base/common/app_handle.hpp"
#include "base/common/json.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace velmora::test {

struct SentEvent {
  std::string target;  // empty for a broadcast
  std::string event;
  ojson payload;
};

class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, const ojson& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({"", std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const ojson& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(label), std::string(event), payload});
  }
  // Returns a copy, so the caller can walk it unlocked while other threads go on emitting.
  std::vector<SentEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Matches the exact name whatever the target, so broadcasts and window-directed sends come back
  // mixed, oldest first.
  std::vector<SentEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<SentEvent> out;
    for (const auto& e : events_)
      if (e.event == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<SentEvent> events_;
};

}  // namespace velmora::test
