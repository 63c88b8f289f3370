/*
 * Holds the built-in Portuguese and English text sets, decodes a replacement set from JSON and
 * fills the tooltip placeholders. One table of keys and member pointers drives both the decoding
 * and the merging, so the two agree on which fields exist. Merging fills the blanks of a given set
 * from a default set, and the tooltip functions turn single texts of a set into what the icon
 * shows.
 */
#include "desktop/tray/texts.hpp"

#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"
#include "base/common/paths.hpp"
#include "storage/settings/text.hpp"

#include <vector>

namespace velmora::tray {

// Row order decides which text each position of the array form lands in. A new text needs a row
// here as well as a member and a value in both built-in sets; without the row it would be neither
// decoded nor merged.
const std::array<TrayTextField, 20> kTrayTextFields = {{
    {"on", &TrayTexts::on},
    {"off", &TrayTexts::off},
    {"show", &TrayTexts::show},
    {"settings", &TrayTexts::settings},
    {"login", &TrayTexts::login},
    {"copyLink", &TrayTexts::copyLink},
    {"createRoom", &TrayTexts::createRoom},
    {"joinRoom", &TrayTexts::joinRoom},
    {"call", &TrayTexts::call},
    {"signOut", &TrayTexts::signOut},
    {"signOutTitle", &TrayTexts::signOutTitle},
    {"signOutMessage", &TrayTexts::signOutMessage},
    {"signOutOk", &TrayTexts::signOutOk},
    {"cancel", &TrayTexts::cancel},
    {"quit", &TrayTexts::quit},
    {"tooltipOn", &TrayTexts::tooltipOn},
    {"tooltipOff", &TrayTexts::tooltipOff},
    {"tooltipSignIn", &TrayTexts::tooltipSignIn},
    {"tooltipAlert", &TrayTexts::tooltipAlert},
    {"tooltipRoom", &TrayTexts::tooltipRoom},
}};

namespace {

// The initialisers must follow the member order of TrayTexts. In tooltipRoom the " · " has to
// stand right before "{name}", because room_tooltip removes exactly that piece for a blank name.
TrayTexts portuguese() {
  return TrayTexts{
      .on = "Traduzir",
      .off = "Parar tradução",
      .show = "Mostrar ilha",
      .settings = "Ajustes…",
      .login = "Entrar…",
      .copyLink = "Copiar link do Velmora Events",
      .createRoom = "Nova reunião…",
      .joinRoom = "Entrar numa reunião…",
      .call = "Fazer ligação…",
      .signOut = "Sair da conta…",
      .signOutTitle = "Sair da conta",
      .signOutMessage = "Sair da sua conta Velmora neste computador? A tradução é desligada.",
      .signOutOk = "Sair",
      .cancel = "Cancelar",
      .quit = "Sair do Velmora",
      .tooltipOn = "Velmora — traduzindo",
      .tooltipOff = "Velmora — desligado",
      .tooltipSignIn = "Velmora — entre na sua conta",
      .tooltipAlert = "Velmora — atenção: {msg}",
      .tooltipRoom = "Velmora — na sala · {name}",
  };
}

TrayTexts english() {
  return TrayTexts{
      .on = "Translate",
      .off = "Stop translation",
      .show = "Show island",
      .settings = "Settings…",
      .login = "Sign in…",
      .copyLink = "Copy Velmora Events link",
      .createRoom = "New meeting…",
      .joinRoom = "Join a meeting…",
      .call = "Make a call…",
      .signOut = "Sign out…",
      .signOutTitle = "Sign out",
      .signOutMessage = "Sign out of your Velmora account on this computer? Translation stops.",
      .signOutOk = "Sign out",
      .cancel = "Cancel",
      .quit = "Quit Velmora",
      .tooltipOn = "Velmora — translating",
      .tooltipOff = "Velmora — off",
      .tooltipSignIn = "Velmora — sign in to your account",
      .tooltipAlert = "Velmora — attention: {msg}",
      .tooltipRoom = "Velmora — in a meeting · {name}",
  };
}

// tray_title looks for this exact spelling, case included, to find where the version goes.
constexpr std::string_view kProduct = "Velmora";

}  // namespace

TrayTexts default_tray_texts(std::string_view language) {
  // Without a separator the search gives npos and substr takes the whole tag. "pt-BR" is cut to
  // "pt" and "PT_br" to "PT", which both mean Portuguese; "ptx" stays whole and gets English.
  auto prefix = language.substr(0, language.find_first_of("-_"));
  return ascii_lower(prefix) == "pt" ? portuguese() : english();
}

std::expected<TrayTexts, std::string> decode_tray_texts(const json& value) {
  // Built from the table on the first call and reused by later ones.
  static const std::vector<jr::Field<TrayTexts>> fields = [] {
    std::vector<jr::Field<TrayTexts>> f;
    for (const auto& t : kTrayTextFields)
      f.push_back(jr::field(t.key, t.member, jr::text_reader(jr::caps::kLabel), true));
    return f;
  }();
  TrayTexts out;
  auto r = jr::read_record<TrayTexts>(value, "struct TrayTexts", fields, out, "struct TrayTexts with 20 elements");
  if (!r) return std::unexpected(r.error());
  return out;
}

TrayTexts merge_tray_texts(const TrayTexts& given, const TrayTexts& defaults) {
  TrayTexts out = given;
  for (const auto& f : kTrayTextFields) {
    if (is_blank(given.*f.member)) out.*f.member = defaults.*f.member;
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  // The search goes on behind each match and never reads inserted text, so a replacement that
  // contains the searched text is not expanded again. Replacing "aa" by "b" in "aaa" gives "ba".
  for (;;) {
    auto hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string tray_title(std::string_view text) {
  const std::string version = kAppVersion;
  auto at = text.find(kProduct);
  if (at == std::string_view::npos) return "Velmora " + version + " — " + std::string(text);
  std::string out(text.substr(0, at));
  out += "Velmora ";
  out += version;
  out.append(text.substr(at + kProduct.size()));
  return out;
}

std::string room_tooltip(std::string_view tooltip_room, std::string_view name) {
  auto n = trim_unicode_space(name);
  if (!n.empty()) return replace_all(tooltip_room, "{name}", n);
  // The separator form goes first, so "in a meeting · {name}" ends as "in a meeting". The other
  // order would leave the " · " hanging at the end.
  return replace_all(replace_all(tooltip_room, " · {name}", ""), "{name}", "");
}

std::string alert_tooltip(std::string_view tooltip_alert, std::string_view message) {
  return replace_all(tooltip_alert, "{msg}", message);
}

}  // namespace velmora::tray
