/*
 * Turns a settings record into one whose checked fields hold usable values, then lays environment
 * values over it. Repair and overlay are separate steps, so that a record can also be repaired
 * without picking up values that belong to the current run only. For storing, the overlay is
 * replayed on the stored record to find out which values came from the environment. Records are
 * passed by value and nothing is kept between calls, but the overlay depends on the environment at
 * the moment of the call.
 */
#include "storage/settings/normalize.hpp"

#include "base/common/device_names.hpp"
#include "base/common/json.hpp"
#include "base/common/paths.hpp"
#include "storage/settings/language.hpp"
#include "storage/settings/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_set>

namespace velmora {

namespace {

constexpr std::array<std::string_view, 3> kEars = {"left", "right", "both"};
constexpr std::array<std::string_view, 3> kAnchors = {"top-center", "top-right", "free"};
constexpr std::array<std::string_view, 5> kAccents = {"green", "blue", "orange", "pink", "purple"};
constexpr std::array<std::string_view, 4> kCaptionModes = {"island", "left", "below", "free"};
constexpr std::array<std::string_view, 16> kUiLocales = {"pt-BR", "en-US", "es", "fr",      "de", "it", "nl", "pl",
                                                         "tr",    "ru",    "ja", "zh-Hans", "ko", "hi", "id", "ar"};
constexpr std::array<std::string_view, 2> kPlaceholders = {"[VOZES_DO_USUARIO]", "[CONTA_DO_USUARIO]"};

template <std::size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool has_placeholder(std::string_view s) {
  for (auto p : kPlaceholders)
    if (s.find(p) != std::string_view::npos) return true;
  return false;
}

// A variable counts as set only when it exists and holds valid UTF-8.
std::optional<std::string> env_text(const char* name) { return env_if_set(name); }

}  // namespace

bool is_speaker_marker(std::string_view text) { return ascii_iequals(trim_unicode_space(text), "velmora:speaker"); }

std::vector<AppNotification> normalize_notifications(std::vector<AppNotification> list) {
  std::vector<AppNotification> kept;
  std::unordered_set<std::string> seen;
  for (auto& n : list) {
    // One failed test drops the whole entry rather than mending it. The limit of 200 counts bytes,
    // not characters.
    if (is_blank(n.id) || is_blank(n.kind) || n.id.size() > 200 || n.params.size() > 8) continue;
    // Runs before the sort, so among entries with the same id the first in input order wins, even
    // when a later one has a larger `at`.
    if (!seen.insert(n.id).second) continue;
    kept.push_back(std::move(n));
  }
  if (kept.size() >= 2)
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  // Has to follow the sort: cutting the unsorted list could lose the newest entries.
  if (kept.size() > 50) kept.resize(50);
  return kept;
}

Settings apply_environment_overrides(Settings s) {
  if (auto env = env_text("VT_SERVER_URL")) {
    std::string u = trimmed(*env);
    if (!u.empty() &&
        (s.serverUrl.empty() || s.serverUrl.find("<pod>") != std::string::npos || env_text("VT_FORCE_ENV").has_value()))
      s.serverUrl = u;
  }
  if (auto env = env_text("VT_TOKEN"); env && is_blank(s.token)) s.token = trimmed(*env);
  // Unlike the token, the voice id also needs a non-blank variable, so a blank VT_VOICE_ID leaves
  // the field untouched.
  if (auto env = env_text("VT_VOICE_ID"); env && is_blank(s.voiceId) && !is_blank(*env)) s.voiceId = trimmed(*env);
  return s;
}

Settings without_environment_overrides(Settings s, const Settings& stored) {
  // Replays the overlay, so the environment must still be what it was when the values were laid
  // over the record; otherwise the comparison below does not recognise them.
  const Settings run = apply_environment_overrides(stored);
  // A value the environment laid over the stored one, come back unchanged, is
  // the stored one.
  auto keep = [](std::string& value, const std::string& overridden, const std::string& original) {
    // With an empty stored token and VT_TOKEN "abc", a record still holding "abc" goes back to
    // empty, while one edited to "xyz" keeps "xyz".
    if (overridden != original && value == overridden) value = original;
  };
  keep(s.serverUrl, run.serverUrl, stored.serverUrl);
  keep(s.token, run.token, stored.token);
  keep(s.voiceId, run.voiceId, stored.voiceId);
  return s;
}

// The repair comes first because it trims serverUrl: the overlay tests that field with empty(), so
// an address of only spaces can still be filled from VT_SERVER_URL.
Settings normalize_settings(Settings s) { return apply_environment_overrides(repair_settings(std::move(s))); }

Settings repair_settings(Settings s) {
  // The monitor: a finite volume in range and a known ear.
  if (std::isnan(s.monitor.volume)) {
    // Not a number has no side to clamp to; the default is the safe choice.
    s.monitor.volume = default_monitor_settings().volume;
  }
  // Infinities end at the nearer limit here. NaN had to be replaced above, since every comparison
  // in clamp is false for it and it would pass through.
  s.monitor.volume = std::clamp(s.monitor.volume, 0.0f, 1.0f);
  if (!one_of(s.monitor.ear, kEars)) s.monitor.ear = "both";

  // Values the user no longer changes.
  s.translateOut = true;
  s.translateIn = true;
  s.callGate = true;
  s.gateMs = 300;
  s.micDevice.clear();
  s.phonesDevice.clear();

  // Device names.
  // The device layer's own name rules, so a name kept here is one the audio
  // thread finds.
  s.micDevice = repair_double_utf8(s.micDevice);
  s.cableDevice = repair_double_utf8(s.cableDevice);
  s.phonesDevice = repair_double_utf8(s.phonesDevice);
  s.callCapture = repair_double_utf8(s.callCapture);
  // Looks up the repaired name; one that find_cable_output does not find is replaced by the
  // default.
  if (!find_cable_output(s.cableDevice)) s.cableDevice = "CABLE Input";
  {
    std::string_view t = trim_unicode_space(s.callCapture);
    if (!t.empty() && !ascii_iequals(t, "velmora:speaker")) {
      std::string_view d = t;
      if (t.size() >= 9 && t.substr(0, 9) == "loopback:") d = t.substr(9);
      // The prefix is stripped for this test only, so a value that is kept retains its
      // "loopback:".
      if (is_virtual_device(d) && lower_unicode(d).find("voicemeeter") == std::string::npos) s.callCapture.clear();
    }
  }

  // Server and token, trimmed (the environment's overrides come after the repair).
  s.serverUrl = trimmed(s.serverUrl);
  s.token = trimmed(s.token);

  // A session id, named voices and an account name without placeholders.
  if (is_blank(s.sessionId)) s.sessionId = "desktop";
  // A placeholder anywhere in the name removes the whole voice entry, whereas the account below
  // only loses its name.
  std::erase_if(s.voices, [](const VoiceEntry& v) { return is_blank(v.name) || has_placeholder(v.name); });
  if (has_placeholder(s.account.name)) s.account.name.clear();

  // Tour and push-to-talk.
  if (s.tourState != "pending" && s.tourState != "done") s.tourState.clear();
  // Two-way choices test for the non-default value alone, so empty or unknown text falls to the
  // default.
  if (s.activation != "ptt") s.activation = "always";
  if (s.pttMode != "toggle") s.pttMode = "hold";
  s.pttReleaseMs = std::min<std::uint32_t>(s.pttReleaseMs, 3000);
  {
    std::vector<std::string> keys;
    for (auto& k : s.pttKeys) {
      if (is_blank(k)) continue;
      // Drops neighbouring repeats only: "A", "A", "B", "A" becomes "A", "B", "A". Blanks are
      // skipped first, so "A", "", "A" becomes a single "A".
      if (!keys.empty() && keys.back() == k) continue;
      keys.push_back(std::move(k));
    }
    s.pttKeys = std::move(keys);
  }

  // The bar.
  s.barOpacity = std::clamp<std::uint8_t>(s.barOpacity, 40, 100);
  if (s.barAutoCollapseS != 0 && s.barAutoCollapseS != 5 && s.barAutoCollapseS != 15) s.barAutoCollapseS = 5;
  if (s.meetingReminderMin != 0 && s.meetingReminderMin != 1 && s.meetingReminderMin != 5 && s.meetingReminderMin != 10)
    s.meetingReminderMin = 5;
  // An unusable scale is reset, not clamped: 2.5 becomes 1.0, not 2.0. NaN needs the isfinite test
  // because both range comparisons are false for it.
  if (!std::isfinite(s.barScale) || s.barScale < 0.5f || s.barScale > 2.0f) s.barScale = 1.0f;
  if (!one_of(s.barAnchor, kAnchors)) s.barAnchor = "top-center";
  s.barCompact = (s.barCompact == "buttons" || s.barCompact == "none") ? "buttons" : "caption";
  if (!one_of(s.barAccent, kAccents)) s.barAccent = "green";

  // Languages, rooms, captions, camera, locale.
  if (!s.myLang.empty() && !is_listed_language(s.myLang)) s.myLang.clear();
  if (!is_listed_language(s.targetLang)) s.targetLang = "en";
  if (s.roomVisibility != "public") s.roomVisibility = "private";
  if (s.voiceMode != "original") s.voiceMode = "translated";
  // Must precede the list check, which would turn "rooms" into "island".
  if (s.captionMode == "rooms") s.captionMode = "below";
  if (!one_of(s.captionMode, kCaptionModes)) s.captionMode = "island";
  if (s.captionFree) {
    auto ok = [](std::uint32_t v) { return v >= 1 && v <= 20000; };
    // One bad side discards the whole rectangle; x and y are not checked.
    if (!ok(s.captionFree->w) || !ok(s.captionFree->h)) s.captionFree.reset();
  }
  s.cameraDelay.manualMs = std::min<std::uint32_t>(s.cameraDelay.manualMs, 4000);
  if (!one_of(s.uiLocale, kUiLocales)) s.uiLocale.clear();

  // Lists.
  s.notifications = normalize_notifications(std::move(s.notifications));
  s.originalBedLevel = snap_bed_level(s.originalBedLevel);
  // The single otherLang counts only when the list is empty, and it is cleared either way, so the
  // result is found in otherLangs alone.
  std::string legacy = std::move(s.otherLang);
  s.otherLang.clear();
  if (s.otherLangs.empty() && !is_blank(legacy)) s.otherLangs = {legacy};
  // Relies on the myLang check above: own_language returns a non-empty myLang as it stands.
  s.otherLangs = clean_other_langs(std::move(s.otherLangs), own_language(s.myLang));
  return s;
}

}  // namespace velmora
