/*
 * Matches free-form language text against the fixed table and works out a language from the
 * environment. Control runs from ui_language, which picks a locale tag, through system_language,
 * which cuts it to a code, to own_language, which falls back to "pt" when that code is unlisted.
 */
#include "storage/settings/language.hpp"

#include "base/common/json.hpp"
#include "base/common/paths.hpp"
#include "storage/settings/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora {

bool is_listed_language(std::string_view code) {
  return std::find(kLanguages.begin(), kLanguages.end(), code) != kLanguages.end();
}

std::string canonical_language(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  for (auto code : kLanguages)
    if (ascii_iequals(code, t)) return std::string(code);
  // Only ASCII letters are folded here: no listed code holds anything else, so
  // such a result is dropped by every caller either way.
  return ascii_lower(t);
}

std::string own_language(std::string_view my_lang) {
  // A non-empty choice is returned as given, without a look at the table, so callers clear
  // unlisted codes first, as repair_settings does.
  if (!my_lang.empty()) return std::string(my_lang);
  std::string sys = system_language();
  if (is_listed_language(sys)) return sys;
  return "pt";
}

std::vector<std::string> clean_other_langs(std::vector<std::string> langs, std::string_view own) {
  std::vector<std::string> out;
  for (auto& e : langs) {
    std::string c = canonical_language(e);
    // Compared after canonical_language, so case does not hide a repeat: with own "en", the input
    // "EN", "fr", "FR" gives just "fr".
    if (!is_listed_language(c) || c == own) continue;
    if (std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(std::move(c));
  }
  // Cut after the filter, so dropped entries do not use up one of the three places.
  if (out.size() > 3) out.resize(3);
  return out;
}

std::string ui_language() {
  std::vector<std::string> list;
  auto add = [&](std::string_view entry) {
    if (entry.empty()) return;
    // Drops the encoding and the modifier: "pt_BR.UTF-8" ends up as "pt-BR".
    auto cut = entry.find_first_of(".@");
    std::string tag(entry.substr(0, cut));
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (tag.empty()) return;
    if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(std::move(tag));
  };
  std::string language = env_or_empty("LANGUAGE");
  std::size_t pos = 0;
  // The <= lets a trailing colon produce one last empty piece, which add ignores.
  while (!language.empty() && pos <= language.size()) {
    auto next = language.find(':', pos);
    add(std::string_view(language).substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) add(env_or_empty(var));
  if (list.empty()) return "en-US";
  return list.front();
}

std::string system_language() {
  std::string s = trimmed(ui_language());
  std::replace(s.begin(), s.end(), '_', '-');
  auto dash = s.find('-');
  std::string lang = ascii_lower(s.substr(0, dash));
  std::string region;
  if (dash != std::string::npos) {
    auto rest = std::string_view(s).substr(dash + 1);
    rest = rest.substr(0, rest.find('-'));
    region.assign(rest);
    for (auto& c : region)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Portugal alone keeps its region: "pt-BR" gives "pt" and "zh-Hans-CN" gives "zh".
  if (lang == "pt" && region == "PT") return "pt-PT";
  return lang;
}

float snap_bed_level(float x) {
  if (!std::isfinite(x)) return 0.25f;
  float best = 0.25f;
  // The strict < settles ties: 0.375 lies 0.125 from both 0.25 and 0.5 and stays at 0.25.
  for (float step : {0.5f, 0.75f, 1.0f})
    if (std::fabs(step - x) < std::fabs(best - x)) best = step;
  return best;
}

}  // namespace velmora
