/*
 * Turns settings into what an engine run needs: the hello message of each lane, a signature for
 * comparing configurations, playback levels and a random id. The signature is built from both
 * lanes' hellos plus the two translate switches, so a field added to the hello also enters the
 * signature unless it is erased first.
 */
#include "settings/hello.hpp"

#include "settings/language.hpp"
#include "settings/text.hpp"

#include <algorithm>
#include <cmath>

#include <sys/random.h>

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
  // The outgoing lane goes from the user's language to the other one, the incoming lane the
  // reverse. With no other language listed the incoming source is "auto"; with two or more, the
  // first goes here and the full list into src_langs.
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

// Takes the message by value, so erasing leaves the caller's copy intact. A new token or session
// alone does not change the fingerprint.
std::string hello_fingerprint(json hello) {
  if (hello.is_object()) {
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
  sig += s.translateOut ? "true" : "false";
  sig += s.translateIn ? "true" : "false";
  return sig;
}

std::pair<float, float> monitor_ear_gains(std::string_view ear, float volume) {
  // Not a number has no level to keep; silence is the safe reading.
  float g = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  if (ear == "right") return {0.0f, g};
  if (ear == "left") return {g, 0.0f};
  return {g, g};
}

// hearOriginal overrides the bed settings with full level; otherwise a disabled bed gives 0.
float original_voice_level(const Settings& s) {
  if (s.hearOriginal) return 1.0f;
  return s.originalBed ? snap_bed_level(s.originalBedLevel) : 0.0f;
}

std::string random_base64_id(const std::array<std::uint8_t, 16>& b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve(12);
  // Nine bytes in groups of three give 12 characters of 6 bits each; bytes 9 to 15 are not used.
  for (int i = 0; i < 9; i += 3) {
    std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;
}

std::string random_base64_id() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // This byte is among the nine encoded, so the ninth character always falls between Q and T: 0x40
  // to 0x4F shifted right by two is 16 to 19.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return random_base64_id(b);
}

}  // namespace velmora
