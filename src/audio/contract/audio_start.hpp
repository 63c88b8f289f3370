#pragma once
// How the engine starts and ends the audio thread "vt-audio": the one record it
// starts from, the stop channel whose end tells the thread to finish, and the
// thread's one start report (success, or why not).
#include "audio/contract/audio_status.hpp"
#include "audio/contract/events.hpp"
#include "audio/contract/lanes.hpp"
#include "audio/contract/playback_queue.hpp"
#include "base/runtime/channel.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::audio {

// The audio side's echo reference (audio/stream/playback.hpp); the contract
// only passes a handle to it.
class EchoTap;
using EchoTapPtr = std::shared_ptr<EchoTap>;

// The per-track playback of a room, mixed into the headphones.
struct RoomAudio {
  std::mutex mu;
  std::vector<QueuePtr> track_queues;
  std::vector<GainsPtr> track_gains;
};
using RoomAudioPtr = std::shared_ptr<RoomAudio>;

// The user's settings the audio side reads, as the engine fitted them to the
// run. The defaults are the settings' own.
struct AudioRunOptions {
  bool translate_out = true;     // the microphone's translation runs (the voice output is wanted)
  bool monitor_enabled = false;  // the translated voice is also heard in the headphones
  // The call capture's source as the user chose it; blank follows the default output.
  std::string call_capture;
  // The voice output's device as the user chose it; blank follows the default output.
  std::string cable_device = "CABLE Input";
};

// How far the audio thread's start has come. A loaded sound server can take
// many seconds to open the devices while it still answers: the engine gives a
// start up only once it stops moving, and shows the step under way meanwhile.
class StartProgress {
 public:
  // A step begins ("abrindo o microfone").
  void begin(std::string what) {
    {
      std::lock_guard g(mu_);
      doing_ = std::move(what);
    }
    moves_.fetch_add(1, std::memory_order_relaxed);
  }
  // Something of the step came back.
  void moved() { moves_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t moves() const { return moves_.load(std::memory_order_relaxed); }
  std::string doing() const {
    std::lock_guard g(mu_);
    return doing_;
  }

 private:
  std::atomic<uint64_t> moves_{0};
  mutable std::mutex mu_;
  std::string doing_;
};
using StartProgressPtr = std::shared_ptr<StartProgress>;

// Everything the audio thread starts from. The engine fills it for a run; the
// thread keeps it for its whole life.
struct AudioThreadConfig {
  AudioRunOptions options;
  std::optional<LaneCapture> mic_lane;
  std::optional<LaneCapture> call_lane;
  QueuePtr voice_queue;
  GainsPtr voice_gains;
  QueuePtr call_voice_queue;
  // Gains of the far side's voice on the headphones; the one-to-one ducking moves them.
  GainsPtr call_voice_gains;
  QueuePtr monitor_queue;
  GainsPtr monitor_gains;
  EchoTapPtr echo;
  AudioStatusHandle status;
  EventSender events;
  // Cleared when the call capture opens (the call ducking's mark).
  std::shared_ptr<std::atomic<bool>> call_detect_flag;
  RoomAudioPtr room;                   // a room run's tracks; null otherwise
  bool call_capture_optional = false;  // the call feed serves the call voice: a failed open is logged, not fatal
  bool follow_call_target = false;
  // The start's steps, read by the engine while it waits for the report.
  StartProgressPtr progress;
};

// Why the audio thread did not start. The text is what the user sees, as it
// stands; the kind is what the engine decides on ("microphone unavailable").
struct AudioStartError {
  enum class Kind { Microphone, Other };
  Kind kind = Kind::Other;
  std::string text;
  bool operator==(const AudioStartError&) const = default;
};
using AudioStartReport = std::expected<void, AudioStartError>;

// The one start report: sent once, after the devices opened or failed. A
// sender dropped unsent (the thread ended first) reads as no report.
using StartReportSender = runtime::OneshotSender<AudioStartReport>;
using StartReportReceiver = runtime::OneshotReceiver<AudioStartReport>;

// The stop channel: the engine holds the sender; a message or the sender's end
// finishes the thread.
using StopSender = runtime::Sender<bool>;
using StopReceiver = runtime::Receiver<bool>;

}  // namespace velmora::audio
