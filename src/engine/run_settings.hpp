#pragma once
// What a run takes from the settings beyond its lanes' hellos: the monitor's
// gains per ear, the original voice's level and the muting of the far side's
// translation, and the full copy of a record a run starts from. The launch,
// the original-mode command and a saved change laid onto the run share them.
#include "storage/settings/settings.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::engine {

// (left, right) gains of the monitor for an ear text and a volume.
std::pair<float, float> monitor_ear_gains(std::string_view ear, float volume);

// The original-voice level the settings ask for: 1.0 when hearing the
// original, the snapped bed level with the bed on, else 0.0.
float original_voice_level(const Settings& s);

// Hearing the original sets the level to full, blocks the far side's
// translation and empties its queue; otherwise the level follows the bed and
// the queue is open again. `Queue` has an atomic `blocked`; `clear` empties it.
template <class Queue, class Clear>
void apply_original_mode(std::atomic<float>& original_level, const Settings& s, Queue& in_queue, Clear&& clear) {
  original_level.store(original_voice_level(s));
  if (s.hearOriginal) {
    in_queue.blocked.store(true);
    clear(in_queue);
  } else {
    in_queue.blocked.store(false);
  }
}

// What a one-to-one run (translated or original voice) follows from the saved
// settings beyond its hellos: push-to-talk ("activation|pttMode|pttReleaseMs|"
// and the keys sorted, joined by "+") and the voice mode. A saved change of
// either needs the run started again.
struct RestartKey {
  std::string ptt;
  bool original = false;
  bool operator==(const RestartKey&) const = default;
};
RestartKey restart_key(const Settings& s);

// A full, independent copy (the in-memory firstTest flag included).
inline Settings clone_settings(const Settings& s) { return s; }

}  // namespace velmora::engine
