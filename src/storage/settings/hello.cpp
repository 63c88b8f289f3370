/*
 * Builds each lane's hello from the settings and condenses both into a signature that can be
 * compared before and after a change.
 */
#include "storage/settings/hello.hpp"

#include "base/common/json.hpp"
#include "storage/settings/language.hpp"
#include "storage/settings/text.hpp"

#include <algorithm>
#include <cmath>

namespace velmora {

json build_lane_hello(const Settings& s, std::string_view lane) {
  std::string own = own_language(s.myLang);
  std::string other = other_language(s);
  auto langs = other_languages(s);
  bool out = lane == "out";
  json h = json::object();
  h["type"] = "hello";
  h["session"] = s.sessionId;
  h["mode"] = std::string(lane);
  // With other languages "es" and "pt", lane "in" gets src "es" and src_langs with both; with
  // none, src is "auto".
  h["src"] = out ? own : (langs.empty() ? std::string("auto") : langs.front());
  h["dst"] = out ? other : own;
  if (out) {
    if (std::string v = trimmed(s.voiceId); !v.empty()) h["voice"] = v;
    h["room_visibility"] = s.roomVisibility;
  } else {
    if (langs.size() >= 2) h["src_langs"] = langs;
    h["passthrough"] = true;
  }
  h["echo_guard"] = true;
  if (!s.token.empty()) h["token"] = s.token;
  return h;
}

std::string hello_fingerprint(json hello) {
  if (hello.is_object()) {
    // Works on its own copy, so the caller's hello keeps both keys.
    hello.erase("token");
    hello.erase("session");
  }
  return hello.dump();
}

std::string engine_config_signature(const Settings& s) {
  std::string sig = hello_fingerprint(build_lane_hello(s, "out"));
  sig += '|';
  sig += hello_fingerprint(build_lane_hello(s, "in"));
  sig += '|';
  // Outgoing on and incoming off ends the signature in "|truefalse"; the four combinations stay
  // distinct without a separator.
  sig += s.translateOut ? "true" : "false";
  sig += s.translateIn ? "true" : "false";
  return sig;
}

std::pair<float, float> monitor_ear_gains(std::string_view ear, float volume) {
  // Not a number has no level to keep; silence is the safe reading.
  float g = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  // Volume 1.4 is clamped to 1.0, so "right" gives {0, 1}; a text other than "right" or "left"
  // feeds both ears.
  if (ear == "right") return {0.0f, g};
  if (ear == "left") return {g, 0.0f};
  return {g, g};
}

float original_voice_level(const Settings& s) {
  if (s.hearOriginal) return 1.0f;
  return s.originalBed ? snap_bed_level(s.originalBedLevel) : 0.0f;
}

}  // namespace velmora
