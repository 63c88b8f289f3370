#pragma once
// The camera preferences that outlive the process (vcam.json): whether the
// camera is on, what it shows and which webcam it uses.
#include "camera/vcam/status.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::vcam {

struct Prefs {
  bool enabled = false;
  Source source = Source::Camera;
  std::optional<std::string> camera_id;  // none = the system's default webcam
  bool operator==(const Prefs&) const = default;
};

// "camera", "own_avatar", "bank_avatar".
std::string_view vcam_source_name(Source s);
std::optional<Source> parse_vcam_source(std::string_view name);
// A source as JSON: its name as a string, or an object whose single key is the
// name and whose value is null ({"bank_avatar": null}). The error names what was met.
std::expected<Source, std::string> read_vcam_source(const json& v);

// Decodes the text of vcam.json. Accepted: an object with any of "enabled",
// "source", "cameraId" (missing keys take the defaults, other keys are skipped
// whatever they hold), or an array of those three values in that order (missing
// trailing values take the defaults). A known key given twice, a value of
// another type, an unknown source, more than three array elements, invalid
// syntax or text after the value fail.
std::expected<Prefs, std::string> decode_vcam_prefs(std::string_view text);

// vcam.json's content: an object with a two-space indent, keys in the order
// enabled, source, cameraId, no newline after the closing brace.
std::string encode_vcam_prefs(const Prefs& p);

// Readable form for the log: Prefs { enabled: false, source: Camera, camera_id: None }.
std::string prefs_debug(const Prefs& p);

// vcam.json in the application's configuration folder, or none when there is none.
std::optional<std::filesystem::path> vcam_prefs_path();

// The preferences stored in `path`; the defaults when the file is missing,
// unreadable or does not decode (no message: a corrupt file simply gives way to
// the defaults).
Prefs load_vcam_prefs(const std::filesystem::path& path);

// Writes `p` to `path` (folder created when missing); failures are not reported:
// the preferences stay in force in memory.
void save_vcam_prefs_to(const std::filesystem::path& path, const Prefs& p);

// Writes vcam.json; does nothing before the camera holds the application handle
// (the process has not finished starting) or when there is no configuration folder.
void save_vcam_prefs(const Prefs& p);

}  // namespace velmora::vcam
