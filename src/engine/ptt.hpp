#pragma once
// Push-to-talk state of a run: the chord from the settings, what the key source
// has seen, and the microphone switches it opens. Published in a process-wide
// slot that the key source reads on every key event.
#include "audio/contract/events.hpp"
#include "audio/contract/lanes.hpp"
#include "storage/settings/settings.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velmora::engine {

struct PttState {
  std::vector<std::string> keys;  // as stored
  std::chrono::steady_clock::time_point started;
  audio::CaptureFlagsHandle capture;
  audio::EventSender events;

  std::mutex keys_mu;  // chord, pressed and chord_down
  std::vector<std::string> chord;
  std::set<std::string, std::less<>> pressed;
  bool chord_down = false;  // every chord key was held at the last transition

  // The rest, and the writes to the capture flags and the event send, so that
  // events leave in the order of their transitions. Never taken while keys_mu
  // is held.
  std::mutex timing_mu;
  double release_delay_s = 0.8;
  double release_deadline_s = 0.0;  // seconds since `started`
  bool toggle = false;
  bool hold_active = false;  // the chord was down at the last transition
  bool latched = false;      // the toggle latch

  // The last holder gone: the microphone goes back to plain capture.
  ~PttState();
};
using PttPtr = std::shared_ptr<PttState>;

// The key names of the settings mapped to the desktop portal's trigger text
// (the stored keys are passed, not the trimmed chord).
std::string portal_trigger(const std::vector<std::string>& keys);
// Keys trimmed of white space (Unicode), blanks dropped, order kept.
std::vector<std::string> ptt_chord(const std::vector<std::string>& keys);

// Builds the state of a run, closes the microphone's push-to-talk gate,
// publishes the state and starts the key source once per process.
PttPtr build_ptt_state(const Settings& s, audio::CaptureFlagsHandle mic, audio::EventSender events);

// The process-wide slot.
PttPtr current_ptt_state();
void clear_ptt_state();

}  // namespace velmora::engine
