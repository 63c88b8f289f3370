#pragma once
// The audio part of the engine status: what the audio thread found and chose
// (devices, wiring lines, warnings, the microphone's issue and alert), written
// by the audio thread and read by the status snapshot.
#include "base/common/json.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::audio {

struct MicIssue {
  std::string kind;  // "unavailable" | "silent"
  std::string device;
  std::string wanted;  // always empty
  bool operator==(const MicIssue&) const = default;
};

struct MicCandidate {
  std::string name;
  float level = 0.0f;
  bool operator==(const MicCandidate&) const = default;
};

struct MicAlert {
  std::string device;
  std::vector<MicCandidate> candidates;
  std::string message;
  std::string suggested;
};

// Every field behind its own lock.
class AudioStatus {
 public:
  template <class T>
  class Guarded {
   public:
    T get() const {
      std::lock_guard g(mu_);
      return value_;
    }
    void set(T v) {
      std::lock_guard g(mu_);
      value_ = std::move(v);
    }
    template <class F>
    auto with(F&& f) {
      std::lock_guard g(mu_);
      return f(value_);
    }

   private:
    mutable std::mutex mu_;
    T value_{};
  };

  Guarded<std::vector<std::string>> warnings;
  Guarded<std::vector<std::string>> wiring;
  Guarded<std::string> default_input;
  Guarded<std::string> default_output;
  Guarded<std::string> mic_in_use;
  Guarded<std::string> phones_in_use;
  Guarded<std::string> cable_in_use;
  Guarded<std::vector<std::string>> call_kinds;
  Guarded<std::optional<MicIssue>> mic_issue;
  Guarded<std::optional<MicAlert>> alert;

  // Adds a call-capture kind once.
  void add_call_kind(const std::string& kind);
  // The status keys as the engine snapshot writes them ("warnings", "wiring",
  // "defaultInput", "defaultOutput", "micInUse", "phonesInUse", "cableInUse",
  // "micIssue", "alert"), in that order.
  ojson to_json() const;
};
using AudioStatusHandle = std::shared_ptr<AudioStatus>;

ojson mic_issue_json(const MicIssue& issue);
ojson mic_alert_json(const MicAlert& alert);

}  // namespace velmora::audio
