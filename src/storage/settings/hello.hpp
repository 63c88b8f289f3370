#pragma once
// The first message of each lane's session (the hello), the signature that
// tells whether a settings change needs a reconnect, and small helpers the
// engine start shares with the settings commands.
#include "base/common/random_id.hpp"
#include "storage/settings/settings.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// The hello of lane "out" or "in" (keys written in byte order).
json build_lane_hello(const Settings& s, std::string_view lane);
// The compact hello without "token" and "session".
std::string hello_fingerprint(json hello);
// Changes exactly when a hello would change in anything but token and session,
// or a direction switch changes.
std::string engine_config_signature(const Settings& s);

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

// A full, independent copy (the in-memory firstTest flag included).
inline Settings clone_settings(const Settings& s) { return s; }

}  // namespace velmora
