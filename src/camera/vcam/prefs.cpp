/*
 * Converts the camera preferences to and from a small JSON record and keeps them in a file.
 * Decoding goes over the text in stages: a nesting limit, a streaming check for repeats that a
 * parsed value would hide, a full parse, then a table of fields that fills the Prefs. Loading
 * turns every decoding error into default preferences, and saving reports no failure, so callers
 * of either cannot tell that something went wrong.
 */
#include "camera/vcam/prefs.hpp"
#include "base/common/json_bounds.hpp"

#include "base/common/files.hpp"
#include "base/common/json_read.hpp"
#include "base/common/paths.hpp"
#include "camera/vcam/app_cell.hpp"

#include <array>
#include <fmt/format.h>
#include <vector>

namespace velmora::vcam {

namespace {
// This table and the next are indexed by the numeric value of Source, so both must keep the order
// of its enumerators.
constexpr std::array<std::string_view, 3> kSourceNames{"camera", "own_avatar", "bank_avatar"};
constexpr std::array<std::string_view, 3> kSourceDebug{"Camera", "OwnAvatar", "BankAvatar"};
// Must list the same keys as prefs_fields(): a field missing here could be given twice without
// ShapeCheck noticing.
constexpr std::string_view kKnownKeys[] = {"enabled", "source", "cameraId"};

std::string unknown_variant(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `camera`, `own_avatar`, `bank_avatar`", name);
}

// A parsed value keeps only the last of two equal keys, so what the parsed value
// can no longer show is checked on the text: a known key of the record given
// twice, and a source object with more than one entry (possibly the same key
// twice). Keys of skipped entries are not looked at, whatever they hold.
class ShapeCheck : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> problem;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override {
    // Asked before value() raises the parent's count. In [true, {...}] the count is 1 when the
    // object starts, which marks the source; after value() it would be 2 and the test would miss
    // it.
    bool source_slot = is_source_slot();
    value();
    stack_.push_back({true, source_slot, 0, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Level& l = stack_.back();
    ++l.entries;
    // Counting keys as they arrive catches {"camera": null, "camera": null}, which reaches 2 here
    // but has size 1 once parsed.
    if (l.is_source && l.entries > 1) return fail("a source object holds more than one entry");
    // Only the outermost object is the record, so equal keys in nested objects pass.
    if (stack_.size() == 1) {
      for (auto known : kKnownKeys) {
        if (k == known) {
          for (const auto& seen : l.seen)
            if (seen == k) return fail(jr::duplicate_field(k));
          l.seen.push_back(k);
        }
      }
    }
    // Kept for is_source_slot(), which needs the key when its value starts as an object or array.
    l.last_key = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    bool source_slot = is_source_slot();
    value();
    stack_.push_back({false, source_slot, 0, {}, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  // Syntax errors leave through the same field as shape errors, so the decoder reports the
  // parser's own text.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  struct Level {
    bool object;
    bool is_source;
    std::size_t entries;  // object: keys met; array: elements met
    std::string last_key;
    std::vector<std::string> seen;
  };

  // True when the value about to start is the record's source: the value of the
  // top-level key "source", or the second element of the top-level array.
  bool is_source_slot() const {
    if (stack_.size() != 1) return false;
    const Level& top = stack_.back();
    // For an array record, one element already met means that the second is starting.
    return top.object ? top.last_key == "source" : top.entries == 1;
  }
  // Counts an array element at the level the value belongs to.
  bool value() {
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().entries;
    return true;
  }
  // Returning false makes the parser stop, so the first problem found is the one reported.
  bool fail(std::string why) {
    problem = std::move(why);
    return false;
  }

  std::vector<Level> stack_;
};

// Built once, on the first call. The source has to stay second, because ShapeCheck takes the
// second element of an array record as the source.
const std::array<jr::Field<Prefs>, 3>& prefs_fields() {
  static const std::array<jr::Field<Prefs>, 3> fields{
      jr::field("enabled", &Prefs::enabled, jr::read_bool),
      jr::field("source", &Prefs::source, read_vcam_source),
      jr::field("cameraId", &Prefs::camera_id,
                [](const json& v) { return jr::read_optional<std::string>(v, jr::read_string); }),
  };
  return fields;
}
}  // namespace

std::string_view vcam_source_name(Source s) {
  auto i = static_cast<std::size_t>(s);
  // A value outside the table is named "camera" instead of reading past its end.
  return i < kSourceNames.size() ? kSourceNames[i] : std::string_view("camera");
}

std::optional<Source> parse_vcam_source(std::string_view name) {
  for (std::size_t i = 0; i < kSourceNames.size(); ++i)
    if (kSourceNames[i] == name) return static_cast<Source>(i);
  return std::nullopt;
}

// Accepts two spellings of a source: "own_avatar" and {"own_avatar": null}. An entry with a value
// other than null is refused, as is an object that is empty or has several entries.
std::expected<Source, std::string> read_vcam_source(const json& v) {
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (auto s = parse_vcam_source(name)) return *s;
    return std::unexpected(unknown_variant(name));
  }
  if (v.is_object() && v.size() == 1) {
    auto it = v.begin();
    auto s = parse_vcam_source(it.key());
    if (!s) return std::unexpected(unknown_variant(it.key()));
    if (!it.value().is_null()) return std::unexpected(jr::invalid_type(it.value(), "unit variant"));
    return *s;
  }
  return std::unexpected(jr::invalid_type(v, "string or map"));
}

std::expected<Prefs, std::string> decode_vcam_prefs(std::string_view text) {
  // Comes first, so that text nested too deeply is refused before either parser runs over it.
  if (json_nesting_depth(text) > kMaxJsonDepth)
    return std::unexpected(fmt::format("nests deeper than {} levels", kMaxJsonDepth));
  ShapeCheck check;
  // The result can be ignored: each handler that returns false has set check.problem through
  // fail(). The last argument makes trailing text after the record an error.
  json::sax_parse(text.begin(), text.end(), &check, json::input_format_t::json, true);
  if (check.problem) return std::unexpected(*check.problem);
  // With exceptions switched off, a failed parse gives a discarded value, tested next.
  json v = json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  Prefs p;
  const auto& fields = prefs_fields();
  auto r = jr::read_record<Prefs>(v, "struct Prefs", std::span<const jr::Field<Prefs>>(fields), p);
  if (!r) return std::unexpected(r.error());
  return p;
}

std::string encode_vcam_prefs(const Prefs& p) {
  ojson o = ojson::object();
  o["enabled"] = p.enabled;
  o["source"] = std::string(vcam_source_name(p.source));
  // No camera is written as an explicit null, so the key is present in every file.
  o["cameraId"] = p.camera_id ? ojson(*p.camera_id) : ojson(nullptr);
  // Invalid UTF-8 in the camera id is written as replacement characters; the strict handler would
  // throw. Such an id does not read back unchanged.
  return o.dump(2, ' ', false, ojson::error_handler_t::replace);
}

// Gives text such as Prefs { enabled: true, source: OwnAvatar, camera_id: None }; the doubled
// braces in the format string print as single ones.
std::string prefs_debug(const Prefs& p) {
  auto i = static_cast<std::size_t>(p.source);
  std::string_view src = i < kSourceDebug.size() ? kSourceDebug[i] : std::string_view("Camera");
  std::string id = p.camera_id ? fmt::format("Some({})", debug_quoted(*p.camera_id)) : std::string("None");
  return fmt::format("Prefs {{ enabled: {}, source: {}, camera_id: {} }}", p.enabled, src, id);
}

std::optional<std::filesystem::path> vcam_prefs_path() {
  auto dir = app_config_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "vcam.json";
}

Prefs load_vcam_prefs(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return Prefs{};
  auto p = decode_vcam_prefs(*text);
  // All or nothing: one bad field discards the good ones too, and the defaults are used.
  return p ? *p : Prefs{};
}

void save_vcam_prefs_to(const std::filesystem::path& path, const Prefs& p) {
  // The folder gets the usual permissions for a new folder (0777 less the umask).
  std::error_code ec;
  // A bare file name has no parent to create. The error code keeps a failure from throwing, and
  // the write is attempted regardless.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  (void)write_file_atomic(path, encode_vcam_prefs(p));
}

void save_vcam_prefs(const Prefs& p) {
  // Without an app handle nothing is written; the same holds when no configuration folder is
  // known.
  if (!vcam_app_handle().get()) return;
  auto path = vcam_prefs_path();
  if (!path) return;
  save_vcam_prefs_to(*path, p);
}

}  // namespace velmora::vcam
