#pragma once
// The user's preference record, its member records, defaults and JSON forms.
//
// `Settings` is a plain value: every user loads a fresh copy from the store,
// copies it and reads fields. The readers return the record exactly as the JSON
// gives it; repairs and ranges are the separate normalisation step
// (storage/settings/normalize.hpp).
#include "base/common/json_fwd.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A point (x, y) of screen coordinates; absent as a whole when not set.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A rectangle: x, y signed, w, h unsigned; absent as a whole when not set.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Rect&) const = default;
};

// Text-to-text map, kept in ascending byte order of its keys.
using TextMap = std::map<std::string, std::string>;

// One of the user's voices.
struct VoiceEntry {
  std::string id;
  std::string name;
  std::string kind = "generic";
  bool operator==(const VoiceEntry&) const = default;
};

// Hearing one's own translated voice on the headphones.
struct MonitorSettings {
  bool enabled = false;
  float volume = 0.6f;
  std::string ear = "both";  // "left", "right" or "both"
  bool operator==(const MonitorSettings&) const = default;
};

// Delay of the virtual camera's picture.
struct CameraDelay {
  bool enabled = true;
  bool auto_ = true;  // JSON key "auto"
  std::uint32_t manualMs = 1500;
  bool operator==(const CameraDelay&) const = default;
};

// The signed-in account as the views show it.
struct Account {
  std::string name;
  std::string email;
  bool operator==(const Account&) const = default;
};

// One entry of the views' notification list.
struct AppNotification {
  std::string id;
  std::string kind;
  std::int64_t at = 0;
  bool read = false;
  TextMap params;
  bool operator==(const AppNotification&) const = default;
};

// Default translation-server URL; "<pod>" marks it as not configured.
inline constexpr const char* kDefaultServerUrl = "wss://<pod>-8010.proxy.runpod.net/ws";

// Field names follow the JSON keys so that the record reads like its stored form.
struct Settings {
  std::string serverUrl = kDefaultServerUrl;
  std::string token;
  std::string sessionId = "desktop";
  std::string myLang;
  bool translateOut = true;
  bool translateIn = true;
  std::string voiceId;
  std::vector<VoiceEntry> voices;
  std::string micDevice;
  std::string cableDevice = "CABLE Input";
  std::string phonesDevice;
  std::string callCapture;
  bool micAgc = true;
  bool noiseSuppression = true;
  bool echoCancel = true;
  bool micRaw = false;
  bool micGate = false;
  bool callGate = true;
  std::uint32_t gateMs = 300;
  MonitorSettings monitor;
  bool startMinimized = false;
  std::string activation = "always";
  std::vector<std::string> pttKeys = {"Ctrl", "Alt"};
  std::string pttMode = "hold";
  std::uint32_t pttReleaseMs = 800;
  std::optional<Point> barPosition;
  std::optional<Point> barPoint;
  bool barExpanded = false;
  bool autostart = false;
  std::uint8_t barOpacity = 85;
  std::uint32_t barAutoCollapseS = 5;
  std::uint32_t meetingReminderMin = 5;
  float barScale = 1.0f;
  std::string barAnchor = "top-center";
  std::string barCompact = "caption";
  std::string barAccent = "green";
  bool aiBadge = true;
  std::string voiceMode = "translated";
  std::string captionMode = "island";
  std::optional<Rect> captionFree;
  CameraDelay cameraDelay;
  Account account;
  bool onboardingDone = false;
  bool onboardingSkipped = false;
  std::string tourState;
  std::string targetLang = "en";
  std::string roomVisibility = "private";
  std::string uiLocale;
  std::vector<AppNotification> notifications;
  bool hearOriginal = false;
  bool originalBed = false;
  float originalBedLevel = 0.25f;
  std::string otherLang;  // legacy: read, never written
  std::vector<std::string> otherLangs;

  // In memory only: set by the first-run test on its own copy, read by the
  // engine start. Never read from or written to JSON.
  bool firstTest = false;

  bool operator==(const Settings&) const = default;
};

Settings default_settings();
MonitorSettings default_monitor_settings();
Account default_account();

// Reads the object form or the array form. Fails with one error text in the
// JSON reader's style ("invalid type: null, expected a string", ...).
std::expected<Settings, std::string> settings_from_json(const json& value);
std::expected<Settings, std::string> settings_from_json(const ojson& value);

// Same rules, for a command's `settings` argument.
inline std::expected<Settings, std::string> settings_from_arg(const json& value) { return settings_from_json(value); }

// Member readers (object or array form), exposed for other records that embed them.
std::expected<MonitorSettings, std::string> monitor_settings_from_json(const json& value);
std::expected<CameraDelay, std::string> camera_delay_from_json(const json& value);
std::expected<Account, std::string> account_from_json(const json& value);
std::expected<AppNotification, std::string> app_notification_from_json(const json& value);
std::expected<VoiceEntry, std::string> voice_entry_from_json(const json& value);

// View form: keys in declaration order, floats as shortest decimals.
ojson settings_to_view(const Settings& s);
// Compact JSON text of the view form (reply of get_settings, payload of "vt://settings").
std::string write_settings_json(const Settings& s);
// Stored form: a generic value (keys in byte order), floats widened to 64 bits.
json settings_to_value(const Settings& s);

}  // namespace velmora
