#pragma once
// The managed tray record and every change made to the tray after it was built:
// the refresh that follows translation, the menu enabling that follows the
// views' phase, the engine's alert, and the views' tone, texts and room name.
//
// All of it runs on the main thread; other threads post a closure there and do
// not wait. Every entry point does nothing when the tray was not built.
// Lock order: the Tray slot's lock, then at most one inner lock at a time.
#include "base/common/app_handle.hpp"
#include "desktop/tray/icon.hpp"
#include "desktop/tray/indicator.hpp"
#include "desktop/tray/texts.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::tray {

// Room names shown in the tooltip are cut to this many characters.
inline constexpr std::size_t kMaxRoomChars = 80;

struct TrayRecord {
  std::shared_ptr<TrayIndicator> icon;
  // The display's scale factor when the icon is drawn.
  std::function<double()> scale_factor;

  struct ToneState {
    std::mutex mu;
    TrayTone tone = TrayTone::off;
    bool reapply = false;  // asks the periodic re-apply to draw the icon again
  } tone_state;
  struct Texts {
    std::mutex mu;
    std::optional<TrayTexts> value;
  } texts;
  struct Flags {
    std::mutex mu;
    bool translating = false, ready = false, signedIn = false;
  } flags;
  struct Room {
    std::mutex mu;
    std::optional<std::string> name;
  } room;
};

// The managed slot: empty until the tray is built.
struct Tray {
  std::mutex mu;
  std::unique_ptr<TrayRecord> record;
};

// Registers the empty slot (once, before the tray is built).
void manage_tray(AppHandle& app);
std::shared_ptr<Tray> tray_state(AppHandle& app);

// Stores a freshly built record: tone off, the given texts, flags false, no room.
void store_tray(AppHandle& app, std::shared_ptr<TrayIndicator> icon, std::function<double()> scale_factor,
                TrayTexts texts);

// The texts in force; the built-in set of the system language when none are.
TrayTexts tray_texts(AppHandle& app);

// The current tone and its re-apply mark (off, false without a tray).
std::pair<TrayTone, bool> tray_tone_state(AppHandle& app);

// Entry points (main thread).
void refresh_tray(AppHandle& app, bool translating);
void update_tray_menu(AppHandle& app, bool ready, bool signed_in);
void apply_phase_to_tray(AppHandle& app, bool ready, bool signed_in, bool translating);
void apply_tray_tone(AppHandle& app, std::string_view name);
void apply_tray_texts(AppHandle& app, const TrayTexts& texts);
void apply_tray_room(AppHandle& app, std::optional<std::string> name);
void apply_tray_alert(AppHandle& app, bool translating, const std::optional<std::string>& alert);
void set_tray_icon_tone(AppHandle& app, TrayTone tone);
// Draws the stored tone again when its re-apply mark is set.
void reapply_tray_icon(AppHandle& app);
// Removes the "call" item's accelerator label (the desktop refused the shortcut).
void remove_call_accelerator(AppHandle& app);

// The first `max_chars` whole UTF-8 characters of a text.
std::string first_chars(std::string_view text, std::size_t max_chars);

}  // namespace velmora::tray
