#pragma once
// Every text the tray shows: menu labels, tooltips and the sign-out
// confirmation. A built-in Portuguese and English set is chosen by the system
// language until the signed-in views hand over their own set.
#include "base/common/json_fwd.hpp"

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::tray {

struct TrayTexts {
  std::string on;   // toggle item while not translating
  std::string off;  // toggle item while translating
  std::string show;
  std::string settings;
  std::string login;
  std::string copyLink;  // carried along; no tray item shows it
  std::string createRoom;
  std::string joinRoom;
  std::string call;
  std::string signOut;
  std::string signOutTitle;    // sign-out confirmation: title
  std::string signOutMessage;  // message
  std::string signOutOk;       // confirming button
  std::string cancel;          // cancelling button
  std::string quit;
  std::string tooltipOn;
  std::string tooltipOff;
  std::string tooltipSignIn;
  std::string tooltipAlert;  // "{msg}" stands for the alert text
  std::string tooltipRoom;   // "{name}" stands for the room name

  bool operator==(const TrayTexts&) const = default;
};

// The fields in their fixed order (also the order of the JSON array form).
struct TrayTextField {
  std::string_view key;
  std::string TrayTexts::*member;
};
extern const std::array<TrayTextField, 20> kTrayTextFields;

// The built-in set for a language tag: Portuguese when the part before the
// first "-" or "_" is "pt" in any case, else English.
TrayTexts default_tray_texts(std::string_view language);

// The views' form: an object with all 20 keys (other keys ignored) or an array
// of exactly 20 strings in field order. The error is the decoder's message.
std::expected<TrayTexts, std::string> decode_tray_texts(const json& value);

// Blank given texts take the default of their field; the others stay as given.
TrayTexts merge_tray_texts(const TrayTexts& given, const TrayTexts& defaults);

// The tooltip form of a text: the version right after the first "Velmora", or
// "Velmora <version> — " in front when the word is missing.
std::string tray_title(std::string_view text);

// tooltipRoom for a room name: the trimmed name in place of "{name}"; for a
// blank name the " · {name}" part (and any other "{name}") is dropped.
std::string room_tooltip(std::string_view tooltip_room, std::string_view name);

// tooltipAlert with the alert text in place of every "{msg}".
std::string alert_tooltip(std::string_view tooltip_alert, std::string_view message);

// Every occurrence of `from` replaced (no escaping; an empty `from` changes nothing).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace velmora::tray
