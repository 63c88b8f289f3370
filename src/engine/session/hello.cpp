/*
 * Builds each lane's hello from the settings and reduces both hellos to one text that can be
 * compared. The signature goes through the same builder, so a field added to a hello counts as a
 * change without further work here.
 */
#include "engine/session/hello.hpp"

#include "base/common/json.hpp"
#include "storage/settings/language.hpp"
#include "storage/settings/text.hpp"

namespace velmora::session {

std::string own_language(const Settings& s) { return velmora::own_language(s.myLang); }

std::string other_language(const Settings& s) {
  std::string own = own_language(s);
  std::string t = canonical_language(s.targetLang);
  // Own "pt" with target "pt" gives "en", and own "en" with an unlisted target gives "pt", so the
  // two languages stay different.
  if (t == own || !is_listed_language(t)) return own == "en" ? "pt" : "en";
  return t;
}

std::vector<std::string> other_languages(const Settings& s) { return clean_other_langs(s.otherLangs, own_language(s)); }

json build_lane_hello(const Settings& s, std::string_view lane) {
  std::string own = own_language(s);
  std::string other = other_language(s);
  auto langs = other_languages(s);
  bool out = lane == "out";
  json h = json::object();
  h["type"] = "hello";
  h["session"] = s.sessionId;
  h["mode"] = std::string(lane);
  // For the in lane, no further languages give "auto", one is named alone, and two or more put the
  // first here and the full list in src_langs.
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

}  // namespace velmora::session
