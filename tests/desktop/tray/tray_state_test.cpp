/*
 * Drives the tray functions against a fake indicator and checks the icon pixels, tooltip, item
 * texts and item states that reach it. The fixture registers a tray slot in a recording app and
 * then stores a record in it holding the fake, a scale callback and Portuguese texts. Tests call
 * refreshes, alerts, room names, text changes and phase changes on that app, then read the fake or
 * the stored tone. The last test leaves out the record, or the slot as well, and expects the same
 * calls to do nothing.
 */
#include "desktop/tray/tray.hpp"

#include "fixtures.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::tray;
using test::FakeIndicator;

namespace {

class TrayState : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slot has to be registered before a record can be stored in it.
    manage_tray(app_);
    // The scale is passed as a callback reading scale_, so a test can change scale_ after setup
    // and the next drawing uses it.
    store_tray(
        app_, fake_, [this] { return scale_; }, default_tray_texts("pt"));
  }
  TrayTone tone() { return tray_tone_state(app_).first; }
  // The dot colour of the icon last installed (the pixel at the dot's centre).
  std::array<int, 3> dot() {
    const auto& img = fake_->icons.back();
    // The dot's centre is (67, 17) on an 85-unit square, scaled to the icon's width. For a
    // 24-pixel icon s is about 3.54, giving pixel (18, 4). Each pixel takes four bytes, of which
    // the first three are compared.
    const double s = 85.0 / img.width;
    const auto x = static_cast<std::size_t>(67 / s), y = static_cast<std::size_t>(17 / s);
    const auto* p = &img.pixels[(y * img.width + x) * 4];
    return {p[0], p[1], p[2]};
  }

  // Portuguese whatever the machine says.
  test::ScopedEnv lang_{"LANGUAGE", "pt_BR"};
  test::RecordingApp app_;
  std::shared_ptr<FakeIndicator> fake_ = std::make_shared<FakeIndicator>();
  double scale_ = 1.0;
};

}  // namespace

TEST_F(TrayState, MenuEnablingFollowsReadyAndSignedIn) {
  using I = TrayItem;
  struct Case {
    bool ready, signed_in;
    bool sign_out, login, rest;
  };
  // Sign-out follows signed_in, login is its opposite, and the remaining items follow ready alone.
  // The middle row tells the two flags apart: signed in but not ready still leaves the rest
  // disabled.
  const Case cases[] = {
      {false, false, false, true, false},  // "login"
      {false, true, true, false, false},   // "onboarding"
      {true, true, true, false, true},     // "ready"
  };
  for (const auto& c : cases) {
    update_tray_menu(app_, c.ready, c.signed_in);
    EXPECT_EQ(fake_->enabled(I::signOut), c.sign_out);
    EXPECT_EQ(fake_->enabled(I::login), c.login);
    // "Sign in…" shows only while it can be used.
    EXPECT_EQ(fake_->visible(I::login), c.login);
    EXPECT_TRUE(fake_->visible(I::signOut));
    for (auto i : {I::toggle, I::show, I::settings, I::createRoom, I::joinRoom, I::call})
      EXPECT_EQ(fake_->enabled(i), c.rest) << tray_item_id(i);
    EXPECT_TRUE(fake_->enabled(I::quit));
    // Being signed in is not enough to lose the sign-in tooltip; it stays until ready is true.
    if (!c.ready) {
      EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — entre na sua conta");
    }
  }
}

TEST_F(TrayState, RefreshFollowsTranslation) {
  refresh_tray(app_, true);
  EXPECT_EQ(tone(), TrayTone::on);
  EXPECT_EQ(dot(), (std::array<int, 3>{118, 185, 0}));
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — traduzindo");
  EXPECT_EQ(fake_->text(TrayItem::toggle), "Parar tradução");

  apply_tray_tone(app_, "busy");  // a tone from the views is replaced by the next refresh
  refresh_tray(app_, false);
  EXPECT_EQ(tone(), TrayTone::off);
  EXPECT_EQ(dot(), (std::array<int, 3>{122, 122, 122}));
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — desligado");
  EXPECT_EQ(fake_->text(TrayItem::toggle), "Traduzir");
}

TEST_F(TrayState, ToneNamesChangeOnlyTheIcon) {
  update_tray_menu(app_, true, true);
  refresh_tray(app_, false);
  // Copies taken before the tone change, so that any text or tooltip written along with the icon
  // would show up as a difference.
  const auto tooltip = fake_->tooltip;
  const auto texts = fake_->texts;
  apply_tray_tone(app_, "warn");
  EXPECT_EQ(tone(), TrayTone::warn);
  EXPECT_EQ(dot(), (std::array<int, 3>{255, 168, 20}));
  EXPECT_EQ(fake_->tooltip, tooltip);
  EXPECT_EQ(fake_->texts, texts);
  // The capitalised name ends in off rather than leaving the earlier warn in place.
  apply_tray_tone(app_, "Busy");
  EXPECT_EQ(tone(), TrayTone::off);
}

TEST_F(TrayState, IconSizeFollowsTheDisplayScale) {
  scale_ = 1.5;
  refresh_tray(app_, false);
  // At scale 1.5 the icon is 24 pixels wide, which is 16 pixels per unit of scale.
  EXPECT_EQ(fake_->icons.back().width, 24u);
}

TEST_F(TrayState, AlertSetsToneAndTooltipUntilTheNextRefresh) {
  refresh_tray(app_, true);
  apply_tray_alert(app_, true, std::string("microfone sem sinal"));
  EXPECT_EQ(tone(), TrayTone::alert);
  EXPECT_EQ(dot(), (std::array<int, 3>{255, 69, 58}));
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — atenção: microfone sem sinal");
  EXPECT_EQ(fake_->text(TrayItem::toggle), "Parar tradução");  // untouched

  // No alert, or an empty one, is a refresh.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // A real alert is raised first so that the next call has something to clear. The flag also
    // goes from true to false, so the off state can only come from the second call.
    apply_tray_alert(app_, true, std::string("x"));
    apply_tray_alert(app_, false, none);
    EXPECT_EQ(tone(), TrayTone::off);
    EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — desligado");
    EXPECT_EQ(fake_->text(TrayItem::toggle), "Traduzir");
  }
}

TEST_F(TrayState, RoomNameInTheTooltip) {
  struct Case {
    std::optional<std::string> name;
    bool translating;
    const char* tooltip;
  };
  // Names are trimmed. A blank name still counts as being in a room, but drops the separator and
  // the name; no name at all gives the translation tooltip.
  const Case cases[] = {
      {"  Equipa de vendas ", false, "Velmora 0.3.31 — na sala · Equipa de vendas"},
      {"   ", true, "Velmora 0.3.31 — na sala"},
      {std::nullopt, true, "Velmora 0.3.31 — traduzindo"},
      {std::nullopt, false, "Velmora 0.3.31 — desligado"},
  };
  for (const auto& c : cases) {
    // apply_tray_room takes no translating flag, so the refresh supplies that state, and it also
    // replaces the tooltip left by the previous case.
    refresh_tray(app_, c.translating);
    apply_tray_room(app_, c.name);
    EXPECT_EQ(fake_->tooltip, c.tooltip);
  }
}

TEST_F(TrayState, RoomNamesAreCutAtEightyCharacters) {
  std::string ascii(100, 'a');
  apply_tray_room(app_, ascii);
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — na sala · " + std::string(80, 'a'));
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "ç";
  // The limit counts characters, not bytes: 80 of these take 160 bytes, and a cut at 80 bytes
  // would keep only 40.
  apply_tray_room(app_, wide);  // 90 two-byte characters
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "ç";
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — na sala · " + expected);
  // The euro sign takes three bytes in UTF-8, so two characters here are four bytes. A limit
  // beyond the end returns the whole string.
  EXPECT_EQ(first_chars("a€b", 2), "a€");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST_F(TrayState, TextsMergeWithDefaultsAndFollowThePhase) {
  TrayTexts given = default_tray_texts("en");
  // A blank text counts as not given. The given set is English and the environment Portuguese, so
  // the result shows which default fills the gap.
  given.quit = "  ";
  given.show = "Show bar";
  // Before "ready": items take the texts, the toggle its start text, the
  // tooltip stays the sign-in text.
  update_tray_menu(app_, false, false);
  apply_tray_texts(app_, given);
  EXPECT_EQ(fake_->text(TrayItem::show), "Show bar");
  EXPECT_EQ(fake_->text(TrayItem::quit), "Sair do Velmora");  // the system language's default
  EXPECT_EQ(fake_->text(TrayItem::toggle), "Translate");
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — sign in to your account");
  EXPECT_EQ(tray_texts(app_).quit, "Sair do Velmora");
  // The toggle is written last, after the eight fixed items, because its text depends on the
  // translation state.
  const std::vector<TrayItem> order = {TrayItem::show,       TrayItem::settings, TrayItem::login,
                                       TrayItem::createRoom, TrayItem::joinRoom, TrayItem::call,
                                       TrayItem::signOut,    TrayItem::quit,     TrayItem::toggle};
  EXPECT_EQ(fake_->text_order, order);

  // Once ready the refresh follows translation with the new texts.
  apply_phase_to_tray(app_, true, true, true);
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — translating");
  EXPECT_EQ(fake_->text(TrayItem::toggle), "Stop translation");
  // No translating flag is passed here, yet the tooltip and tone still say translating: changing
  // the texts keeps the current state.
  apply_tray_texts(app_, default_tray_texts("pt"));
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — traduzindo");
  EXPECT_EQ(tone(), TrayTone::on);
}

TEST_F(TrayState, ReapplyRedrawsOnlyWhenMarked) {
  apply_tray_tone(app_, "warn");
  const auto drawn = fake_->icons.size();
  reapply_tray_icon(app_);
  EXPECT_EQ(fake_->icons.size(), drawn);
  {
    // The slot's mutex is taken before the tone's. The slot is declared first so it outlives both
    // guards, and the block releases them before reapply_tray_icon looks at the mark.
    auto slot = tray_state(app_);
    std::lock_guard lock(slot->mu);
    std::lock_guard tl(slot->record->tone_state.mu);
    slot->record->tone_state.reapply = true;
  }
  reapply_tray_icon(app_);
  ASSERT_EQ(fake_->icons.size(), drawn + 1);
  // The redraw uses the stored tone, so the colour is still that of warn.
  EXPECT_EQ(dot(), (std::array<int, 3>{255, 168, 20}));
  EXPECT_EQ(tray_tone_state(app_), std::make_pair(TrayTone::warn, false));
}

TEST_F(TrayState, DesktopFailuresAreIgnored) {
  // With the indicator failing, the alert's tone and tooltip must still get through, so one failed
  // call may not stop the ones after it.
  fake_->failing = true;
  apply_phase_to_tray(app_, true, true, false);
  apply_tray_alert(app_, false, std::string("x"));
  EXPECT_EQ(tone(), TrayTone::alert);
  EXPECT_EQ(fake_->tooltip, "Velmora 0.3.31 — atenção: x");
}

// A plain TEST, since the fixture's setup would store a record. English is forced because
// tray_texts falls back to the system language's defaults.
TEST(TrayWithoutRecord, EverythingIsANoOp) {
  test::ScopedEnv lang("LANGUAGE", "en_US");
  test::RecordingApp bare;  // slot never registered
  refresh_tray(bare, true);
  apply_tray_room(bare, std::string("x"));
  EXPECT_EQ(tray_texts(bare).quit, "Quit Velmora");
  test::RecordingApp empty;  // registered, never built
  manage_tray(empty);
  apply_tray_texts(empty, default_tray_texts("pt"));
  apply_tray_alert(empty, true, std::string("x"));
  reapply_tray_icon(empty);
  // Still the English default although Portuguese texts were applied above: without a record there
  // is nowhere to keep them.
  EXPECT_EQ(tray_texts(empty).quit, "Quit Velmora");
  EXPECT_EQ(tray_tone_state(empty), std::make_pair(TrayTone::off, false));
}
