/*
 * Checks the tray's texts from their source to the finished title. A language tag picks a built-in
 * Portuguese or English set, a JSON object or array can supply a set of its own, and blank entries
 * in a supplied set fall back to the defaults. The last steps put the version, an alert message or
 * a room name into a text. Most tests pass plain values in; the system language test alone works
 * through environment variables.
 */
#include "desktop/tray/texts.hpp"

#include "storage/settings/language.hpp"
#include "fixtures.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::tray;

// Compares both built-in sets with the table below, which also fixes the order of the fields.
TEST(TrayTexts, BuiltInSetsHoldEveryTextOfBothLanguages) {
  const TrayTexts pt = default_tray_texts("pt-BR");
  const TrayTexts en = default_tray_texts("en-US");
  struct Row {
    // A pointer to member lets one row read the same field from the Portuguese and the English
    // set.
    std::string TrayTexts::*field;
    const char* pt;
    const char* en;
  };
  const Row rows[] = {
      {&TrayTexts::on, "Traduzir", "Translate"},
      {&TrayTexts::off, "Parar tradução", "Stop translation"},
      {&TrayTexts::show, "Mostrar ilha", "Show island"},
      {&TrayTexts::settings, "Ajustes…", "Settings…"},
      {&TrayTexts::login, "Entrar…", "Sign in…"},
      {&TrayTexts::copyLink, "Copiar link do Velmora Events", "Copy Velmora Events link"},
      {&TrayTexts::createRoom, "Nova reunião…", "New meeting…"},
      {&TrayTexts::joinRoom, "Entrar numa reunião…", "Join a meeting…"},
      {&TrayTexts::call, "Fazer ligação…", "Make a call…"},
      {&TrayTexts::signOut, "Sair da conta…", "Sign out…"},
      {&TrayTexts::signOutTitle, "Sair da conta", "Sign out"},
      {&TrayTexts::signOutMessage, "Sair da sua conta Velmora neste computador? A tradução é desligada.",
       "Sign out of your Velmora account on this computer? Translation stops."},
      {&TrayTexts::signOutOk, "Sair", "Sign out"},
      {&TrayTexts::cancel, "Cancelar", "Cancel"},
      {&TrayTexts::quit, "Sair do Velmora", "Quit Velmora"},
      {&TrayTexts::tooltipOn, "Velmora — traduzindo", "Velmora — translating"},
      {&TrayTexts::tooltipOff, "Velmora — desligado", "Velmora — off"},
      {&TrayTexts::tooltipSignIn, "Velmora — entre na sua conta", "Velmora — sign in to your account"},
      {&TrayTexts::tooltipAlert, "Velmora — atenção: {msg}", "Velmora — attention: {msg}"},
      {&TrayTexts::tooltipRoom, "Velmora — na sala · {name}", "Velmora — in a meeting · {name}"},
  };
  // Must stop the test on a mismatch, since the loop uses one index for both tables and would run
  // past the shorter one.
  ASSERT_EQ(std::size(rows), kTrayTextFields.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The order is part of the format: an array of texts is decoded by position, so swapping two
    // fields would swap their texts.
    EXPECT_EQ(kTrayTextFields[i].member, rows[i].field) << "field order at " << i;
    EXPECT_EQ(pt.*rows[i].field, rows[i].pt) << kTrayTextFields[i].key;
    EXPECT_EQ(en.*rows[i].field, rows[i].en) << kTrayTextFields[i].key;
  }
}

// "pt" selects Portuguese in any letter case when it is the whole tag or is followed by "-" or
// "_". "ptb" and "pt.utf8" merely begin with the letters and get English, as do other languages
// and an empty tag.
TEST(TrayTexts, LanguagePrefixPicksTheSet) {
  const TrayTexts pt = default_tray_texts("pt");
  for (const char* lang : {"pt-BR", "pt_PT", "PT", "pt", "Pt-br"}) EXPECT_EQ(default_tray_texts(lang), pt) << lang;
  for (const char* lang : {"pt.utf8", "ptb", "en-US", "es", "", "C"})
    EXPECT_EQ(default_tray_texts(lang).on, "Translate") << lang;
}

// The first entry of LANGUAGE wins, then LC_ALL, LC_MESSAGES and LANG. "pt_BR:en_US" gives
// "pt-BR": the list is cut at the colon and "_" becomes "-". An encoding or "@euro" suffix is
// dropped, an empty LANGUAGE is passed over, and with nothing set the result is "en-US".
TEST(TrayTexts, SystemLanguageFromTheEnvironment) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang, *expected;
  };
  const Case cases[] = {
      {"pt_BR:en_US", nullptr, nullptr, "en_US.UTF-8", "pt-BR"},
      {nullptr, nullptr, "pt_PT.UTF-8", "en_US.UTF-8", "pt-PT"},
      {nullptr, nullptr, nullptr, nullptr, "en-US"},
      {nullptr, nullptr, nullptr, "C", "C"},
      {"", "en_US@euro", nullptr, "pt_BR", "en-US"},
  };
  for (const auto& c : cases) {
    // All four variables are given in each round, so the locale of the machine running the test
    // cannot decide a case.
    test::ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), d("LC_MESSAGES", c.lc_messages),
        e("LANG", c.lang);
    EXPECT_EQ(ui_language(), c.expected);
  }
  // Runs both steps together: "pt_BR.UTF-8" becomes "pt-BR", which picks the Portuguese set.
  test::ScopedEnv a("LANGUAGE", nullptr), b("LC_ALL", nullptr), d("LC_MESSAGES", "pt_BR.UTF-8"), e("LANG", nullptr);
  EXPECT_EQ(default_tray_texts(ui_language()).quit, "Sair do Velmora");
}

TEST(TrayTexts, DecodesObjectsAndArraysOfTwentyTexts) {
  // An object: every key, extra keys dropped, blanks accepted as they are.
  json o = test::texts_object("x");
  o["quit"] = "  ";
  // A number would be an error under a known key; here it passes because the key is no field and
  // its value is dropped.
  o["extra"] = 5;
  auto t = decode_tray_texts(o);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->on, "x");
  EXPECT_EQ(t->quit, "  ");

  // An array in field order.
  json arr = json::array();
  // Text i belongs to field i, so signOutOk, the thirteenth field, receives "t12".
  for (int i = 0; i < 20; ++i) arr.push_back("t" + std::to_string(i));
  auto a = decode_tray_texts(arr);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->on, "t0");
  EXPECT_EQ(a->signOutOk, "t12");
  EXPECT_EQ(a->tooltipRoom, "t19");
}

// The messages are compared word for word, so a change in the decoder's wording shows up here.
TEST(TrayTexts, DecoderErrorsNameTheFault) {
  json missing = test::texts_object("x");
  missing.erase("quit");
  json wrong_type = test::texts_object("x");
  wrong_type["show"] = 3;
  json short_arr = json::array(), long_arr = json::array();
  // One text fewer and one more than the 20 fields, the nearest lengths on either side that must
  // fail.
  for (int i = 0; i < 19; ++i) short_arr.push_back("a");
  for (int i = 0; i < 21; ++i) long_arr.push_back("a");
  struct Case {
    const char* what;
    json value;
    const char* error;
  };
  const Case cases[] = {
      {"missing key", missing, "missing field `quit`"},
      {"not a string", wrong_type, "invalid type: integer `3`, expected a string"},
      {"19 texts", short_arr, "invalid length 19, expected struct TrayTexts with 20 elements"},
      {"21 texts", long_arr, "invalid length 21, expected fewer elements in array"},
      {"a text", json("hi"), "invalid type: string \"hi\", expected struct TrayTexts"},
  };
  for (const auto& c : cases) {
    auto r = decode_tray_texts(c.value);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(TrayTexts, BlankTextsTakeTheirDefault) {
  // Defaults in English and given texts in Portuguese make it visible which of the two a merged
  // text came from.
  const TrayTexts defaults = default_tray_texts("en");
  TrayTexts given = default_tray_texts("pt");
  given.quit = "";
  given.show = " \t\u00a0";  // no-break space counts as white space
  given.on = "  Ligar ";     // not blank: kept as given, untrimmed
  const TrayTexts merged = merge_tray_texts(given, defaults);
  EXPECT_EQ(merged.quit, "Quit Velmora");
  EXPECT_EQ(merged.show, "Show island");
  EXPECT_EQ(merged.on, "  Ligar ");
  EXPECT_EQ(merged.off, "Parar tradução");
}

// The version goes in after the first "Velmora" only, and the match is case-sensitive. A text
// without that word, even an empty one, gets "Velmora 0.3.31 — " put in front.
TEST(TrayTexts, TitlesCarryTheVersion) {
  struct Case {
    const char* text;
    const char* title;
  };
  const Case cases[] = {
      {"Velmora — traduzindo", "Velmora 0.3.31 — traduzindo"},
      {"Ready", "Velmora 0.3.31 — Ready"},
      {"", "Velmora 0.3.31 — "},
      {"Use Velmora and Velmora", "Use Velmora 0.3.31 and Velmora"},
      {"velmora lower case", "Velmora 0.3.31 — velmora lower case"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_title(c.text), c.title) << c.text;
}

TEST(TrayTexts, PlaceholdersAreReplacedEverywhere) {
  const TrayTexts pt = default_tray_texts("pt");
  EXPECT_EQ(alert_tooltip(pt.tooltipAlert, "sem rede"), "Velmora — atenção: sem rede");
  // Inserted text is not searched again: the "{msg}" inside the message stays as it is, and
  // replacement still ends.
  EXPECT_EQ(alert_tooltip("{msg} / {msg}", "x{msg}"), "x{msg} / x{msg}");
  struct Case {
    const char* tooltip;
    const char* name;
    const char* expected;
  };
  // The name is trimmed first. When nothing is left, a " · " in front of the placeholder goes with
  // it, so "[{name}] · {name}" shrinks to "[]" and no separator is left dangling.
  const Case cases[] = {
      {pt.tooltipRoom.c_str(), "  Equipa  ", "Velmora — na sala · Equipa"},
      {pt.tooltipRoom.c_str(), "   ", "Velmora — na sala"},
      {pt.tooltipRoom.c_str(), "", "Velmora — na sala"},
      {"{name} in {name}", "R", "R in R"},
      {"[{name}] · {name}", " ", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(room_tooltip(c.tooltip, c.name), c.expected) << c.tooltip << "|" << c.name;
}
