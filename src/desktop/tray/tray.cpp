/*
 * Turns changes of translation, phase, tone, texts, room and alert into calls on the tray icon and
 * its menu items. The changes go through with_record, which holds the slot's lock while they are
 * drawn. Helpers that take the record then store the new state in it and push the result to the
 * icon. Because flags, texts and room are remembered there, a change of one of them can redraw the
 * tooltip and the toggle item without being told the others.
 */
#include "desktop/tray/tray.hpp"

#include "storage/settings/language.hpp"

namespace velmora::tray {

namespace {

// Runs fn with the slot's lock held to the end, or not at all when the slot is unregistered or
// empty. The mutex is not recursive, so fn must not call another function that comes back through
// here; it uses the helpers that take a TrayRecord.
template <class F>
void with_record(AppHandle& app, F&& fn) {
  auto slot = app.try_state<Tray>();
  if (!slot) return;
  std::lock_guard lock(slot->mu);
  if (!slot->record) return;
  fn(*slot->record);
}

TrayTexts builtin_texts() { return default_tray_texts(ui_language()); }

// Returns a copy, so the texts lock is free again before the caller draws or takes another inner
// lock.
TrayTexts texts_of(TrayRecord& r) {
  std::lock_guard lock(r.texts.mu);
  return r.texts.value ? *r.texts.value : builtin_texts();
}

void flags_of(TrayRecord& r, bool& translating, bool& ready, bool& signed_in) {
  std::lock_guard lock(r.flags.mu);
  translating = r.flags.translating;
  ready = r.flags.ready;
  signed_in = r.flags.signedIn;
}

// Errors of the desktop's tray are not the caller's concern: the next change
// draws again.
void tooltip(TrayRecord& r, const std::string& text) { (void)r.icon->set_tooltip(text); }
void item_text(TrayRecord& r, TrayItem item, const std::string& text) { (void)r.icon->set_item_text(item, text); }
void item_enabled(TrayRecord& r, TrayItem item, bool on) { (void)r.icon->set_item_enabled(item, on); }
void item_visible(TrayRecord& r, TrayItem item, bool on) { (void)r.icon->set_item_visible(item, on); }

void set_tone(TrayRecord& r, TrayTone tone) {
  {
    // Any drawing settles a pending re-apply, so the mark is cleared together with the tone. The
    // block ends before the icon is drawn, which keeps the scale callback and the drawing outside
    // this lock.
    std::lock_guard lock(r.tone_state.mu);
    r.tone_state.tone = tone;
    r.tone_state.reapply = false;
  }
  const double scale = r.scale_factor ? r.scale_factor() : 1.0;
  (void)r.icon->set_icon(draw_tray_icon(scale, tone));
}

// Draws the normal state and so replaces the tone and tooltip of an earlier alert. Each inner lock
// is released before the next is taken, including the one inside texts_of.
void refresh(TrayRecord& r, bool translating) {
  set_tone(r, translating ? TrayTone::on : TrayTone::off);
  {
    std::lock_guard lock(r.flags.mu);
    r.flags.translating = translating;
  }
  const TrayTexts texts = texts_of(r);
  std::optional<std::string> room;
  {
    std::lock_guard lock(r.room.mu);
    room = r.room.name;
  }
  // A room name wins whatever the translating state.
  std::string text = room ? room_tooltip(texts.tooltipRoom, *room) : translating ? texts.tooltipOn : texts.tooltipOff;
  tooltip(r, tray_title(text));
  item_text(r, TrayItem::toggle, translating ? texts.off : texts.on);
}

void update_menu(TrayRecord& r, bool ready, bool signed_in) {
  {
    std::lock_guard lock(r.flags.mu);
    r.flags.ready = ready;
    r.flags.signedIn = signed_in;
  }
  item_enabled(r, TrayItem::signOut, signed_in);
  item_enabled(r, TrayItem::login, !signed_in);
  // Signed in, "Sign in…" is no choice at all: it goes rather than stay greyed out.
  item_visible(r, TrayItem::login, !signed_in);
  for (auto item :
       {TrayItem::toggle, TrayItem::show, TrayItem::settings, TrayItem::createRoom, TrayItem::joinRoom, TrayItem::call})
    item_enabled(r, item, ready);
  item_enabled(r, TrayItem::quit, true);
  // A ready tray keeps its present tooltip here; apply_phase_to_tray and apply_tray_texts call
  // refresh afterwards to draw the right one.
  if (!ready) tooltip(r, tray_title(texts_of(r).tooltipSignIn));
}

}  // namespace

void manage_tray(AppHandle& app) { app.states().manage<Tray>(std::make_shared<Tray>()); }

std::shared_ptr<Tray> tray_state(AppHandle& app) { return app.try_state<Tray>(); }

void store_tray(AppHandle& app, std::shared_ptr<TrayIndicator> icon, std::function<double()> scale_factor,
                TrayTexts texts) {
  auto slot = app.try_state<Tray>();
  if (!slot) return;
  auto rec = std::make_unique<TrayRecord>();
  rec->icon = std::move(icon);
  rec->scale_factor = std::move(scale_factor);
  rec->texts.value = std::move(texts);
  // The record is filled before the lock is taken, so with_record never meets a half-built one. A
  // record already in the slot is destroyed by the assignment.
  std::lock_guard lock(slot->mu);
  slot->record = std::move(rec);
}

TrayTexts tray_texts(AppHandle& app) {
  std::optional<TrayTexts> out;
  with_record(app, [&](TrayRecord& r) { out = texts_of(r); });
  return out ? *out : builtin_texts();
}

std::pair<TrayTone, bool> tray_tone_state(AppHandle& app) {
  std::pair<TrayTone, bool> out{TrayTone::off, false};
  with_record(app, [&](TrayRecord& r) {
    std::lock_guard lock(r.tone_state.mu);
    out = {r.tone_state.tone, r.tone_state.reapply};
  });
  return out;
}

void refresh_tray(AppHandle& app, bool translating) {
  with_record(app, [&](TrayRecord& r) { refresh(r, translating); });
}

void update_tray_menu(AppHandle& app, bool ready, bool signed_in) {
  with_record(app, [&](TrayRecord& r) { update_menu(r, ready, signed_in); });
}

void apply_phase_to_tray(AppHandle& app, bool ready, bool signed_in, bool translating) {
  with_record(app, [&](TrayRecord& r) {
    update_menu(r, ready, signed_in);
    // While not ready, the sign-in tooltip from update_menu has to stay, so refresh is skipped and
    // the given translating value is not stored either.
    if (ready) refresh(r, translating);
  });
}

void apply_tray_tone(AppHandle& app, std::string_view name) {
  const TrayTone tone = tray_tone_from_name(name);
  with_record(app, [&](TrayRecord& r) { set_tone(r, tone); });
}

void apply_tray_texts(AppHandle& app, const TrayTexts& given) {
  with_record(app, [&](TrayRecord& r) {
    // Blanks are filled from the built-in set, not from the texts in force: a field that is blank
    // in a second call goes back to the built-in wording.
    const TrayTexts merged = merge_tray_texts(given, builtin_texts());
    item_text(r, TrayItem::show, merged.show);
    item_text(r, TrayItem::settings, merged.settings);
    item_text(r, TrayItem::login, merged.login);
    item_text(r, TrayItem::createRoom, merged.createRoom);
    item_text(r, TrayItem::joinRoom, merged.joinRoom);
    item_text(r, TrayItem::call, merged.call);
    item_text(r, TrayItem::signOut, merged.signOut);
    item_text(r, TrayItem::quit, merged.quit);
    {
      // The store has to come before update_menu and refresh, which read the texts back through
      // texts_of and would otherwise draw the old wording.
      std::lock_guard lock(r.texts.mu);
      r.texts.value = merged;
    }
    bool translating = false, ready = false, signed_in = false;
    flags_of(r, translating, ready, signed_in);
    update_menu(r, ready, signed_in);
    // Without refresh nothing else would relabel the toggle item, so the other branch sets its
    // text alone and leaves the sign-in tooltip in place.
    if (ready) refresh(r, translating);
    else item_text(r, TrayItem::toggle, merged.on);
  });
}

void apply_tray_room(AppHandle& app, std::optional<std::string> name) {
  with_record(app, [&](TrayRecord& r) {
    {
      std::lock_guard lock(r.room.mu);
      // An empty name still counts as being in a room: room_tooltip then drops the placeholder.
      // Only nullopt brings the plain on and off tooltips back.
      if (name) r.room.name = first_chars(*name, kMaxRoomChars);
      else r.room.name.reset();
    }
    // The flag is copied out first because refresh locks the same mutex itself.
    bool translating = false;
    {
      std::lock_guard lock(r.flags.mu);
      translating = r.flags.translating;
    }
    refresh(r, translating);
  });
}

void apply_tray_alert(AppHandle& app, bool translating, const std::optional<std::string>& alert) {
  with_record(app, [&](TrayRecord& r) {
    // An empty alert counts as none. A real one changes only the tone and the tooltip; the toggle
    // label and the stored flags stay, and the translating argument is not used.
    if (alert && !alert->empty()) {
      set_tone(r, TrayTone::alert);
      tooltip(r, tray_title(alert_tooltip(texts_of(r).tooltipAlert, *alert)));
      return;
    }
    refresh(r, translating);
  });
}

void set_tray_icon_tone(AppHandle& app, TrayTone tone) {
  with_record(app, [&](TrayRecord& r) { set_tone(r, tone); });
}

void reapply_tray_icon(AppHandle& app) {
  with_record(app, [&](TrayRecord& r) {
    TrayTone tone;
    {
      std::lock_guard lock(r.tone_state.mu);
      // The early return keeps an unmarked icon from being drawn again. The lock must end before
      // set_tone, which takes it again and clears the mark.
      if (!r.tone_state.reapply) return;
      tone = r.tone_state.tone;
    }
    set_tone(r, tone);
  });
}

void remove_call_accelerator(AppHandle& app) {
  with_record(app, [&](TrayRecord& r) { (void)r.icon->set_item_accelerator(TrayItem::call, std::nullopt); });
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  // With a limit of 2, "aéb" is cut at byte 3: "a" and the two-byte "é" are counted, and the "b"
  // finds the limit reached. A cut therefore falls in front of a character, not inside one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == max_chars) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

}  // namespace velmora::tray
