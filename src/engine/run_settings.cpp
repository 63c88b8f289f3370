/*
 * Turns saved settings into the values a run uses: gains per ear, the original voice's level and a
 * key whose change calls for a restart.
 */
#include "engine/run_settings.hpp"

#include "storage/settings/language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::engine {

std::pair<float, float> monitor_ear_gains(std::string_view ear, float volume) {
  // Not a number has no level to keep; silence is the safe reading.
  float g = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (ear == "right") return {0.0f, g};
  if (ear == "left") return {g, 0.0f};
  return {g, g};
}

RestartKey restart_key(const Settings& s) {
  std::vector<std::string> keys = s.pttKeys;
  // Sorted in a copy, so the same keys saved in another order, b then a, still give a+b and no
  // restart.
  std::sort(keys.begin(), keys.end());
  return {fmt::format("{}|{}|{}|{}", s.activation, s.pttMode, s.pttReleaseMs, fmt::join(keys, "+")),
          s.voiceMode == "original"};
}

float original_voice_level(const Settings& s) {
  if (s.hearOriginal) return 1.0f;
  return s.originalBed ? snap_bed_level(s.originalBedLevel) : 0.0f;
}

}  // namespace velmora::engine
