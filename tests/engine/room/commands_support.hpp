#pragma once
// A shell application that keeps what it emits, and the dispatcher's one answer
// of an invocation, for the room commands as the views call them.
#include "app/dispatcher.hpp"
#include "base/common/view_event.hpp"
#include "desktop/shell/shell.hpp"

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

class RecordingShell : public shell::Shell {
 public:
  RecordingShell() : shell::Shell(shell::AppConfig{}) {}
  void emit(std::string_view event, const ojson& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  // The engine's paced deliveries as the pages take them: each event in turn.
  void emit_all(const std::vector<ViewEvent>& events) override {
    for (const auto& e : events) emit(e.event, e.payload);
  }
  std::vector<ojson> payloads(std::string_view event) {
    std::lock_guard lock(mu_);
    std::vector<ojson> out;
    for (const auto& [name, p] : events_)
      if (name == event) out.push_back(p);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, ojson>> events_;
};

class CapturedReply : public shell::Reply {
 public:
  struct Got {
    bool ok;
    json value;
  };
  std::future<Got> result() { return promise_.get_future(); }

 protected:
  void deliver(bool ok, std::string payload, bool) override {
    promise_.set_value({ok, json::parse(payload, nullptr, false)});
  }

 private:
  std::promise<Got> promise_;
};

// The answer of one command, through the application's command table.
inline CapturedReply::Got call_command(shell::Shell& app, const std::string& name, json args) {
  auto reply = std::make_shared<CapturedReply>();
  auto fut = reply->result();
  shell::Invocation inv{name, std::move(args), false, {}, "main", reply};
  if (!app::invoke_handler(app, std::move(inv))) return {false, "not handled"};
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {false, "no answer"};
  return fut.get();
}

}  // namespace velmora::test
