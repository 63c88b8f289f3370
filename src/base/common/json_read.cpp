/*
 * Implements the non-template part of the typed JSON readers: a reader checks the kind of the
 * value first, then returns the converted value or an error text built on describe(). The text
 * builders only format strings, so they can be nested, as arg() in the header puts missing_key()
 * inside invalid_args(). The search for repeated keys works on the raw text instead, through
 * parser events, because a parsed object has already merged them. No state is kept between calls.
 */
#include "base/common/json_read.hpp"
#include "base/common/text_caps.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>

namespace velmora::jr {

namespace {
// A float as the reader names it: shortest text, with ".0" when it would
// otherwise read as an integer.
std::string float_text(double d) {
  // NaN and the infinities are handled first, since "inf" holds neither a point nor an exponent
  // and would become "inf.0" below.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  // A text such as "5" becomes "5.0", while "1e+20" already shows an exponent and stays as it is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    // The parser stores non-negative integers as unsigned and negative ones as signed, so both
    // cases are needed to print the full 64-bit range.
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    // Dumping the text as a JSON value adds the quotes and escapes, so a"b is shown as "a\"b".
    case json::value_t::string: return fmt::format("string {}", json(v.get_ref<const std::string&>()).dump());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown value";
  }
}

std::string invalid_type(const json& met, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(met), expected);
}
std::string invalid_value(const json& met, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(met), expected);
}
std::string invalid_length(std::size_t met, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", met, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string invalid_args(std::string_view arg, std::string_view command, std::string_view err) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, err);
}

// Wrapped by invalid_args, a missing `id` of command `open` reads "invalid args `id` for command
// `open`: command open missing required key id".
std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

namespace {
// Tracks the keys of every open object while the text is read.
struct DuplicateFinder : nlohmann::json_sax<json> {
  // One key set per open object, innermost last. Arrays push nothing, as keys belong to the
  // nearest object, so {"a":1,"b":{"a":2}} has no duplicate while {"a":1,"a":2} has one.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> found;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    // The parser reports start_object before an object's keys, so back() exists here. Keys arrive
    // with their escapes decoded, so two spellings of the same key count as equal.
    if (!open.back().insert(k).second) {
      found = k;
      return false;  // stop at the first one
    }
    return true;
  }
  bool end_object() override {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Returning false ends the parse without an exception; found is still unset then, which is how
  // invalid text gives nullopt.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};
}  // namespace

std::optional<std::string> find_duplicate_key(std::string_view text) {
  DuplicateFinder f;
  // The last argument turns strict mode off, so text after the first complete value is not looked
  // at. The returned flag is not needed, since found alone carries the answer.
  json::sax_parse(text.begin(), text.end(), &f, json::input_format_t::json, false);
  return f.found;
}

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are left out of the count: "é" is C3 A9, where
  // only C3 counts, giving 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

Result<std::string> read_text(const json& v, TextCap cap) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  const auto& s = v.get_ref<const std::string&>();
  // Only a text longer in bytes than the cap can be longer in characters.
  if (s.size() > cap.max) {
    // With a cap of 4, "éééé" has 8 bytes and gets here, but counts 4 characters and passes.
    const std::size_t n = utf8_length(s);
    if (n > cap.max)
      return std::unexpected(invalid_length(n, fmt::format("{} of at most {} characters", cap.what, cap.max)));
  }
  return s;
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<float> read_f32(const json& v) {
  // Integers pass this check too, so 3 reads as 3.0f.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  // Rounds to the nearest float; beyond the float range this gives an infinity.
  return static_cast<float>(v.get<double>());
}

Result<double> read_f64(const json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<std::vector<std::string>> read_string_list(const json& v) { return read_list<std::string>(v, read_string); }

Result<std::map<std::string, std::string>> read_text_map(const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The first value that is not a string fails the whole map, and the error names the value met,
    // not its key.
    auto s = read_string(it.value());
    if (!s) return std::unexpected(std::move(s.error()));
    out.emplace(it.key(), std::move(*s));
  }
  return out;
}

}  // namespace velmora::jr
