#pragma once
// The fixed table of languages the system translates between, and the small
// pure answers every module asks of it (the settings normalisation, the room
// checks, the tray's texts). Nothing is cached: the system language is read
// from the environment on every call. The languages a lane's hello names for a
// settings record are the session's (engine/session/hello.hpp).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr std::array<std::string_view, 27> kLanguages = {
    "pt", "pt-PT", "en", "es", "it", "fr", "de", "nl", "tr", "zh", "ja", "ko", "ru", "pl",
    "uk", "sv",    "vi", "da", "nb", "hi", "ar", "el", "id", "cs", "fi", "ro", "hu"};

// The table in its fixed order (room checks and links compare against it).
inline const std::array<std::string_view, 27>& language_table() { return kLanguages; }

// Byte-for-byte member of the table.
bool is_listed_language(std::string_view code);

// The table's spelling of a code typed in any ASCII case, else the trimmed,
// lower-cased text (never listed).
std::string canonical_language(std::string_view text);

// myLang when set, else the listed system language, else "pt".
std::string own_language(std::string_view my_lang);

// At most three distinct listed codes other than `own`, in input order.
std::vector<std::string> clean_other_langs(std::vector<std::string> langs, std::string_view own);

// Language code from the system's first preferred locale ("pt-PT" for
// Portugal, else the bare language); not necessarily listed.
std::string system_language();

// The first entry of the preferred-locale list in tag form: LANGUAGE's pieces,
// then LC_ALL, LC_MESSAGES and LANG; "en-US" when none is set.
std::string ui_language();

// Rounds to the nearest of 0.25, 0.5, 0.75, 1.0 (ties to the smaller step);
// 0.25 when not finite.
float snap_bed_level(float x);

}  // namespace velmora
