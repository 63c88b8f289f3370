#pragma once
// Drives the key source thread's body on a test thread, with a stop, and
// presses keys on the X server through XTest.
#include "desktop/hotkeys/hotkeys.hpp"
#include "base/log/log.hpp"
#include "ptt_run.hpp"
#include "base/runtime/thread.hpp"
#include "support/eventually.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velmora::hotkeys::test {

// The body of "vt-hotkey" on a thread of the test, stopped and joined at the end.
class KeySourceThread {
 public:
  explicit KeySourceThread(std::string trigger)
      : thread_([this, trigger] {
          runtime::set_current_thread_name("vt-hotkey");
          end_ = hotkey_thread_main(trigger, &stop_);
          done_ = true;
        }) {}
  ~KeySourceThread() { stop(); }

  bool done() const { return done_; }
  // Stops the body (when it still runs) and waits for it.
  KeySourceEnd stop() {
    if (thread_.joinable()) {
      stop_.request();
      thread_.join();
    }
    return end_;
  }

 private:
  StopSignal stop_;
  std::atomic<bool> done_{false};
  KeySourceEnd end_;
  std::thread thread_;
};

// Key presses through the XTest extension on a connection of the test; keys
// still held are released at the end. (The X headers stay out of the tests:
// their macros clash with GoogleTest's.)
class FakeKeyboard {
 public:
  FakeKeyboard();
  ~FakeKeyboard();
  FakeKeyboard(const FakeKeyboard&) = delete;
  FakeKeyboard& operator=(const FakeKeyboard&) = delete;
  bool ok() const { return display_ != nullptr; }
  void press(unsigned code);
  void release(unsigned code);

 private:
  void* display_;
  std::vector<unsigned> held_;
};

inline bool held(const engine::PttState& s, const std::string& name) {
  std::lock_guard lock(const_cast<engine::PttState&>(s).keys_mu);
  return s.pressed.count(name) != 0;
}

// Events sent before the record context is enabled are not seen: taps a key
// outside every chord of the tests (Scroll Lock) until the run sees it held.
inline bool wait_hook_live(FakeKeyboard& kb, const engine::PttState& s) {
  constexpr unsigned kScrollLock = 78;
  for (int i = 0; i < 200; ++i) {
    kb.press(kScrollLock);
    bool seen = velmora::test::eventually([&] { return held(s, "ScrollLock"); }, std::chrono::milliseconds(100));
    kb.release(kScrollLock);
    if (seen) return velmora::test::eventually([&] { return !held(s, "ScrollLock"); });
  }
  return false;
}

// Records the lines of the key source's loggers while it lives.
class LogLines {
 public:
  LogLines() : ring_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32)) {
    ring_->set_pattern("%n|%l|%v");
    for (const char* m : {"hotkey", "hotkey::portal"}) {
      auto lg = module_logger(m);
      lg->sinks().push_back(ring_);
      loggers_.push_back(lg);
    }
  }
  ~LogLines() {
    for (auto& lg : loggers_) {
      auto& sinks = lg->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), ring_), sinks.end());
    }
  }
  std::vector<std::string> lines() const {
    auto v = ring_->last_formatted();
    for (auto& l : v)
      if (!l.empty() && l.back() == '\n') l.pop_back();
    return v;
  }
  bool has(const std::string& line) const {
    auto v = lines();
    return std::find(v.begin(), v.end(), line) != v.end();
  }
  bool has_prefix(const std::string& prefix) const {
    for (const auto& l : lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> ring_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

}  // namespace velmora::hotkeys::test
