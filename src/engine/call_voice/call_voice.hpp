#pragma once
// What goes into the call application's microphone while the user is in a room
// and in a call at the same time: the user's voice translated by a session of its
// own, or the untranslated voice; and the small audio tasks around the lanes
// (microphone fan-out, call-speech detector, playback pump).
#include "audio/contract/playback_queue.hpp"
#include "audio/contract/events.hpp"
#include "audio/contract/lanes.hpp"
#include "base/runtime/async.hpp"

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace velmora::call_voice {

// A session's right to play into the call's microphone. The session holds the
// lock while it checks the gate and appends its voice, so once `close` has
// returned nothing more of that session reaches the queue.
class PlayGate {
 public:
  // Runs `play` under the gate's lock when the gate is open; false when closed.
  template <class F>
  bool play(F&& play) {
    std::lock_guard lock(mu_);
    if (!open_) return false;
    play();
    return true;
  }
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  bool is_open() {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  bool open_ = true;
};
using PlayGatePtr = std::shared_ptr<PlayGate>;

// Builds and spawns a call-voice session ("out") reading from the given input
// and playing only while its gate is open.
using SessionFactory = std::function<runtime::Task(audio::LaneReceiver, PlayGatePtr)>;

struct CallVoice {
  SessionFactory session_factory;       // under task_mu
  audio::EventSender events;            // under task_mu
  audio::CaptureFlagsHandle mic_flags;  // gate_suspended = original voice in the call
  audio::QueuePtr call_voice_queue;     // the virtual microphone's queue

  std::mutex sender_mu;
  std::optional<audio::LaneSender> session_sender;
  std::mutex task_mu;
  runtime::Task session_task;
  PlayGatePtr session_gate;  // under task_mu

  std::atomic<bool> original{false};
  std::atomic<bool> call_speech{false};
};
using CallVoicePtr = std::shared_ptr<CallVoice>;

// A record in translated mode with its first session started.
CallVoicePtr new_call_voice(SessionFactory factory, audio::EventSender events, audio::CaptureFlagsHandle mic_flags,
                            audio::QueuePtr call_voice_queue);

// A fresh session with a fresh input channel; the previous task is left to end.
void start_call_voice_task(CallVoice& cv);

// Switches to original (true) or translated (false). Answers whether the mode
// changed. The caller holds the engine slot's lock and has checked that an
// engine runs; a null record gives "not_auto".
std::expected<bool, std::string> switch_call_voice(const CallVoicePtr& cv, bool original);

// Ends the current session: its voice stops reaching the call at once, its
// input is closed and its task aborted.
void end_call_voice(CallVoice& cv);

// The engine's stop: ends the current session and lets go of what ties the
// record to the run (its event sender and the session factory), so the run's
// event channel can end although the record itself lives on until the late stop.
void shut_down_call_voice(CallVoice& cv);

// The call-speech rule: loud chunks (rms >= 0.016) count up across quiet gaps of
// fewer than 20 chunks; 15 loud ones mean speech, 20 quiet ones in a row clear it.
struct CallSpeechDetector {
  std::uint32_t loud = 0;
  std::uint32_t quiet = 0;
  bool speaking = false;
  bool feed(std::span<const std::int16_t> chunk);
};

// Each ends when its input channel ends (or the stop flag, when given, turns true).
runtime::Task spawn_mic_fanout(audio::LaneReceiver input, std::optional<audio::LaneSender> extra_lane,
                               CallVoicePtr call_voice, audio::QueuePtr direct_queue,
                               std::optional<audio::LaneSender> main_lane);
runtime::Task spawn_call_speech_detector(audio::LaneReceiver input, CallVoicePtr call_voice);
runtime::Task spawn_playback_pump(audio::LaneReceiver input, audio::QueuePtr queue);

// Waits for the next chunk of an audio lane channel; nothing once it has ended.
runtime::awaitable<std::optional<audio::AudioChunk>> next_chunk(audio::LaneReceiver& rx);

}  // namespace velmora::call_voice
