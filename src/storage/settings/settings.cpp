/*
 * Converts settings records between JSON and structs: tables of fields drive the reading, and one
 * template, build, does the writing. A read starts from a default record, walks the table and
 * hands nested values to the member readers, with failures passed up as error values. Writing
 * yields either an object in declaration order or one sorted by key. The two directions are kept
 * in step by hand, so a new setting needs an entry in settings_fields and a line in build; with
 * only one of them it is read but not written, or the reverse.
 */
#include "storage/settings/settings.hpp"

#include "base/common/json_read.hpp"

#include <fmt/format.h>

namespace velmora {

using jr::Field;
using jr::field;
using jr::Result;

Settings default_settings() { return Settings{}; }
MonitorSettings default_monitor_settings() { return MonitorSettings{}; }
Account default_account() { return Account{}; }

namespace {

// Reads exactly N integers; elements are checked in order before the count,
// so ["a"] reports its type and [10] its length.
template <std::size_t N, class Elem>
Result<std::vector<json>> read_tuple_elems(const json& v, Elem&& check) {
  std::string expect = fmt::format("a tuple of size {}", N);
  if (!v.is_array()) return std::unexpected(jr::invalid_type(v, expect));
  // Stops at N, so surplus elements are not type-checked: [1, 2, "a"] read as a pair passes this
  // loop and fails below on its length of 3.
  for (std::size_t i = 0; i < v.size() && i < N; ++i) {
    auto r = check(i, v[i]);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  if (v.size() < N) return std::unexpected(jr::invalid_length(v.size(), expect));
  // The expectation text differs from the one for a short array, so the two length errors can be
  // told apart.
  if (v.size() > N) return std::unexpected(jr::invalid_length(v.size(), "fewer elements in array"));
  return std::vector<json>(v.begin(), v.end());
}

// Keeps the success or error of a typed read and discards its value, so that readers of different
// types fit the single check signature of read_tuple_elems. The value itself is fetched again with
// get once all the elements have passed.
template <class T>
std::expected<void, std::string> drop_value(Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// A null is valid and means no point, which is also how point_value writes an empty one. Anything
// else has to be an array of exactly two integers.
Result<std::optional<Point>> read_point(const json& v) {
  if (v.is_null()) return std::optional<Point>{};
  auto r = read_tuple_elems<2>(v, [](std::size_t, const json& e) { return drop_value(jr::read_i32(e)); });
  if (!r) return std::unexpected(std::move(r.error()));
  // Indexing and converting need no further checks here: read_tuple_elems has confirmed the length
  // and run read_i32 on both elements.
  return Point{(*r)[0].get<std::int32_t>(), (*r)[1].get<std::int32_t>()};
}

// Checks the shape only. A width or height of 0 is accepted here and makes repair_settings drop
// the rectangle later.
Result<std::optional<Rect>> read_rect(const json& v) {
  if (v.is_null()) return std::optional<Rect>{};
  auto r = read_tuple_elems<4>(v, [](std::size_t i, const json& e) -> std::expected<void, std::string> {
    // Position and size differ in sign: for [-5, 0, 300, 200] the -5 and 0 go through read_i32,
    // the 300 and 200 through read_u32. The get calls below have to use the same types in the same
    // order.
    if (i < 2) return drop_value(jr::read_i32(e));
    return drop_value(jr::read_u32(e));
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return Rect{(*r)[0].get<std::int32_t>(), (*r)[1].get<std::int32_t>(), (*r)[2].get<std::uint32_t>(),
              (*r)[3].get<std::uint32_t>()};
}

const std::vector<Field<VoiceEntry>>& voice_fields() {
  // Built on the first call and shared afterwards. The language makes the initialisation of a
  // function's static variable thread-safe, and the returned reference stays valid between calls.
  // The other tables follow the same pattern.
  static const std::vector<Field<VoiceEntry>> f = {
      field("id", &VoiceEntry::id, jr::read_string, true),
      field("name", &VoiceEntry::name, jr::read_string, true),
      field("kind", &VoiceEntry::kind, jr::read_string),
  };
  return f;
}

const std::vector<Field<MonitorSettings>>& monitor_fields() {
  static const std::vector<Field<MonitorSettings>> f = {
      field("enabled", &MonitorSettings::enabled, jr::read_bool),
      field("volume", &MonitorSettings::volume, jr::read_f32),
      field("ear", &MonitorSettings::ear, jr::read_string),
  };
  return f;
}

const std::vector<Field<CameraDelay>>& camera_delay_fields() {
  // The key "auto" maps to auto_, since the bare word is a C++ keyword and cannot name a member.
  static const std::vector<Field<CameraDelay>> f = {
      field("enabled", &CameraDelay::enabled, jr::read_bool),
      field("auto", &CameraDelay::auto_, jr::read_bool),
      field("manualMs", &CameraDelay::manualMs, jr::read_u32),
  };
  return f;
}

const std::vector<Field<Account>>& account_fields() {
  static const std::vector<Field<Account>> f = {
      field("name", &Account::name, jr::read_string),
      field("email", &Account::email, jr::read_string),
  };
  return f;
}

const std::vector<Field<AppNotification>>& notification_fields() {
  static const std::vector<Field<AppNotification>> f = {
      field("id", &AppNotification::id, jr::read_string),
      field("kind", &AppNotification::kind, jr::read_string),
      field("at", &AppNotification::at, jr::read_i64),
      field("read", &AppNotification::read, jr::read_bool),
      field("params", &AppNotification::params, jr::read_text_map),
  };
  return f;
}

template <class R>
Result<R> read_member(const json& v, const std::vector<Field<R>>& fields, std::string_view name,
                      std::string_view short_expect = {}) {
  // Value-initialised, so a field that the reader does not touch keeps the struct's own default.
  // On an error the partly filled record is discarded and only the error goes back.
  R out{};
  auto r = jr::read_record<R>(v, name, std::span<const Field<R>>(fields), out, short_expect);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

const std::vector<Field<Settings>>& settings_fields() {
  using S = Settings;
  // Filled inside a lambda because the alias below has to be set while the list can still be
  // changed; afterwards the table is const.
  static const std::vector<Field<S>> f = [] {
    // Holds each key that build writes, plus otherLang, which is only read. A member left out of
    // this list, such as firstTest, cannot be set from JSON.
    std::vector<Field<S>> v = {
        field("serverUrl", &S::serverUrl, jr::read_string),
        field("token", &S::token, jr::read_string),
        field("sessionId", &S::sessionId, jr::read_string),
        field("myLang", &S::myLang, jr::read_string),
        field("translateOut", &S::translateOut, jr::read_bool),
        field("translateIn", &S::translateIn, jr::read_bool),
        field("voiceId", &S::voiceId, jr::read_string),
        field("voices", &S::voices, [](const json& x) { return jr::read_list<VoiceEntry>(x, voice_entry_from_json); }),
        field("micDevice", &S::micDevice, jr::read_string),
        field("cableDevice", &S::cableDevice, jr::read_string),
        field("phonesDevice", &S::phonesDevice, jr::read_string),
        field("callCapture", &S::callCapture, jr::read_string),
        field("micAgc", &S::micAgc, jr::read_bool),
        field("noiseSuppression", &S::noiseSuppression, jr::read_bool),
        field("echoCancel", &S::echoCancel, jr::read_bool),
        field("micRaw", &S::micRaw, jr::read_bool),
        field("micGate", &S::micGate, jr::read_bool),
        field("callGate", &S::callGate, jr::read_bool),
        field("gateMs", &S::gateMs, jr::read_u32),
        field("monitor", &S::monitor, monitor_settings_from_json),
        field("startMinimized", &S::startMinimized, jr::read_bool),
        field("activation", &S::activation, jr::read_string),
        field("pttKeys", &S::pttKeys, jr::read_string_list),
        field("pttMode", &S::pttMode, jr::read_string),
        field("pttReleaseMs", &S::pttReleaseMs, jr::read_u32),
        field("barPosition", &S::barPosition, read_point),
        field("barPoint", &S::barPoint, read_point),
        field("barExpanded", &S::barExpanded, jr::read_bool),
        field("autostart", &S::autostart, jr::read_bool),
        field("barOpacity", &S::barOpacity, jr::read_u8),
        field("barAutoCollapseS", &S::barAutoCollapseS, jr::read_u32),
        field("meetingReminderMin", &S::meetingReminderMin, jr::read_u32),
        field("barScale", &S::barScale, jr::read_f32),
        field("barAnchor", &S::barAnchor, jr::read_string),
        field("barCompact", &S::barCompact, jr::read_string),
        field("barAccent", &S::barAccent, jr::read_string),
        field("aiBadge", &S::aiBadge, jr::read_bool),
        field("voiceMode", &S::voiceMode, jr::read_string),
        field("captionMode", &S::captionMode, jr::read_string),
        field("captionFree", &S::captionFree, read_rect),
        field("cameraDelay", &S::cameraDelay, camera_delay_from_json),
        field("account", &S::account, account_from_json),
        field("onboardingDone", &S::onboardingDone, jr::read_bool),
        field("onboardingSkipped", &S::onboardingSkipped, jr::read_bool),
        field("tourState", &S::tourState, jr::read_string),
        field("targetLang", &S::targetLang, jr::read_string),
        field("roomVisibility", &S::roomVisibility, jr::read_string),
        field("uiLocale", &S::uiLocale, jr::read_string),
        field("notifications", &S::notifications,
              [](const json& x) { return jr::read_list<AppNotification>(x, app_notification_from_json); }),
        field("hearOriginal", &S::hearOriginal, jr::read_bool),
        field("originalBed", &S::originalBed, jr::read_bool),
        field("originalBedLevel", &S::originalBedLevel, jr::read_f32),
        field("otherLang", &S::otherLang, jr::read_string),
        field("otherLangs", &S::otherLangs, jr::read_string_list),
    };
    // Gives targetLang a second key name. The entry is found by key, so the list can be reordered
    // freely, but renaming the key here alone would lose the alias without any error.
    for (auto& x : v)
      if (x.key == "targetLang") x.alias = "bridgeLang";
    return v;
  }();
  return f;
}

// An absent point becomes an explicit null instead of a missing key, so the written object has the
// same keys whatever the record holds.
template <class J>
J point_value(const std::optional<Point>& p) {
  if (!p) return nullptr;
  return J::array({p->x, p->y});
}

template <class J>
J rect_value(const std::optional<Rect>& r) {
  if (!r) return nullptr;
  // The order x, y, w, h must match the positions read_rect takes them from; swapping two of them
  // here would still read back without an error.
  return J::array({r->x, r->y, r->w, r->h});
}

// Builds the object with keys in declaration order; `J` decides the key order
// the result keeps (ojson: as inserted, json: byte order), `f32` the float form.
template <class J, class F32>
J build(const Settings& s, F32 f32) {
  // Lists and nested objects are prepared first and moved in further down. For ojson it is the
  // later assignment to `o` that fixes a key's place, not the order in which these parts are
  // built.
  auto voices = J::array();
  for (const auto& v : s.voices) {
    J o = J::object();
    o["id"] = v.id;
    o["name"] = v.name;
    o["kind"] = v.kind;
    voices.push_back(std::move(o));
  }
  J monitor = J::object();
  monitor["enabled"] = s.monitor.enabled;
  // Floats go through the caller's f32 here and at barScale and originalBedLevel, because the view
  // and the sorted value use different conversions. A new float setting needs the same wrapping.
  monitor["volume"] = f32(s.monitor.volume);
  monitor["ear"] = s.monitor.ear;
  J delay = J::object();
  delay["enabled"] = s.cameraDelay.enabled;
  delay["auto"] = s.cameraDelay.auto_;
  delay["manualMs"] = s.cameraDelay.manualMs;
  J account = J::object();
  account["name"] = s.account.name;
  account["email"] = s.account.email;
  auto notes = J::array();
  for (const auto& n : s.notifications) {
    J o = J::object();
    o["id"] = n.id;
    o["kind"] = n.kind;
    o["at"] = n.at;
    o["read"] = n.read;
    J params = J::object();
    for (const auto& [k, val] : n.params) params[k] = val;  // std::map: byte order
    o["params"] = std::move(params);
    notes.push_back(std::move(o));
  }

  // With ojson the sequence of assignments below is the key order of the result, so moving a line
  // changes the text that write_settings_json returns.
  J o = J::object();
  o["serverUrl"] = s.serverUrl;
  o["token"] = s.token;
  o["sessionId"] = s.sessionId;
  o["myLang"] = s.myLang;
  o["translateOut"] = s.translateOut;
  o["translateIn"] = s.translateIn;
  o["voiceId"] = s.voiceId;
  o["voices"] = std::move(voices);
  o["micDevice"] = s.micDevice;
  o["cableDevice"] = s.cableDevice;
  o["phonesDevice"] = s.phonesDevice;
  o["callCapture"] = s.callCapture;
  o["micAgc"] = s.micAgc;
  o["noiseSuppression"] = s.noiseSuppression;
  o["echoCancel"] = s.echoCancel;
  o["micRaw"] = s.micRaw;
  o["micGate"] = s.micGate;
  o["callGate"] = s.callGate;
  o["gateMs"] = s.gateMs;
  o["monitor"] = std::move(monitor);
  o["startMinimized"] = s.startMinimized;
  o["activation"] = s.activation;
  o["pttKeys"] = s.pttKeys;
  o["pttMode"] = s.pttMode;
  o["pttReleaseMs"] = s.pttReleaseMs;
  o["barPosition"] = point_value<J>(s.barPosition);
  o["barPoint"] = point_value<J>(s.barPoint);
  o["barExpanded"] = s.barExpanded;
  o["autostart"] = s.autostart;
  o["barOpacity"] = s.barOpacity;
  o["barAutoCollapseS"] = s.barAutoCollapseS;
  o["meetingReminderMin"] = s.meetingReminderMin;
  o["barScale"] = f32(s.barScale);
  o["barAnchor"] = s.barAnchor;
  o["barCompact"] = s.barCompact;
  o["barAccent"] = s.barAccent;
  o["aiBadge"] = s.aiBadge;
  o["voiceMode"] = s.voiceMode;
  o["captionMode"] = s.captionMode;
  o["captionFree"] = rect_value<J>(s.captionFree);
  o["cameraDelay"] = std::move(delay);
  o["account"] = std::move(account);
  o["onboardingDone"] = s.onboardingDone;
  o["onboardingSkipped"] = s.onboardingSkipped;
  o["tourState"] = s.tourState;
  // Written under this one name: a value read through the alias "bridgeLang" comes out again as
  // "targetLang".
  o["targetLang"] = s.targetLang;
  o["roomVisibility"] = s.roomVisibility;
  o["uiLocale"] = s.uiLocale;
  o["notifications"] = std::move(notes);
  o["hearOriginal"] = s.hearOriginal;
  o["originalBed"] = s.originalBed;
  o["originalBedLevel"] = f32(s.originalBedLevel);
  // otherLang has no line of its own. repair_settings moves its value into otherLangs, so a record
  // written without that repair would lose it.
  o["otherLangs"] = s.otherLangs;
  return o;
}

}  // namespace

// The one member reader that supplies its own short_expect text; read_member passes it on to
// read_record, and the others leave it empty.
Result<VoiceEntry> voice_entry_from_json(const json& v) {
  return read_member(v, voice_fields(), "struct VoiceEntry", "struct VoiceEntry with 3 elements");
}
Result<MonitorSettings> monitor_settings_from_json(const json& v) {
  return read_member(v, monitor_fields(), "struct MonitorSettings");
}
Result<CameraDelay> camera_delay_from_json(const json& v) {
  return read_member(v, camera_delay_fields(), "struct CameraDelay");
}
Result<Account> account_from_json(const json& v) { return read_member(v, account_fields(), "struct Account"); }
Result<AppNotification> app_notification_from_json(const json& v) {
  return read_member(v, notification_fields(), "struct AppNotification");
}

// Checks the JSON's types, not whether the values make sense: an unlisted language or a barScale
// of 9 passes here and is put right by repair_settings.
Result<Settings> settings_from_json(const json& v) {
  Settings out = default_settings();
  auto r = jr::read_record<Settings>(v, "struct Settings", std::span<const Field<Settings>>(settings_fields()), out);
  if (!r) return std::unexpected(std::move(r.error()));
  // Set by hand because firstTest has no entry in the field table; a record that was read in
  // starts with it off, whatever the struct's default is.
  out.firstTest = false;
  return out;
}

// Converts to the sorted form first, so both overloads share one reader and its error texts.
Result<Settings> settings_from_json(const ojson& v) { return settings_from_json(to_sorted(v)); }

// Keys keep the order of the assignments in build, and floats take the form f32_view_o gives them.
ojson settings_to_view(const Settings& s) { return build<ojson>(s, f32_view_o); }

// dump() without arguments writes one compact line. It throws when a string is not valid UTF-8, so
// the record's texts have to be valid by the time they get here.
std::string write_settings_json(const Settings& s) { return settings_to_view(s).dump(); }

// Carries the same keys as the view but sorted by byte order and with floats from f32_store, so
// its text should not be compared with that of write_settings_json.
json settings_to_value(const Settings& s) { return build<json>(s, f32_store); }

}  // namespace velmora
