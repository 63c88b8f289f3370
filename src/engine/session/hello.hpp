#pragma once
// The first message of each lane's session (the hello), the languages it
// names, and the signature that tells whether a settings change needs a
// reconnect.
#include "base/common/json_fwd.hpp"
#include "storage/settings/settings.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::session {

// The user's own language for a record: myLang when set, else the listed
// system language, else "pt".
std::string own_language(const Settings& s);
// The far side's language: the canonical targetLang when listed and not the
// own language, else "en" ("pt" when the own language is "en").
std::string other_language(const Settings& s);
// The far side's further languages: otherLangs cleaned against the own language
// (canonical, listed, no repeats, at most three).
std::vector<std::string> other_languages(const Settings& s);

// The hello of lane "out" or "in" (keys written in byte order).
json build_lane_hello(const Settings& s, std::string_view lane);
// The compact hello without "token" and "session".
std::string hello_fingerprint(json hello);
// Changes exactly when a hello would change in anything but token and session,
// or a direction switch changes.
std::string engine_config_signature(const Settings& s);

}  // namespace velmora::session
