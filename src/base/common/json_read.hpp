#pragma once
// Lenient typed reading of JSON records from the views and the stored files.
//
// An absent key takes the record's default, an unknown key is ignored, null is
// accepted only for optional values, and a wrong type fails the whole record with
// one error text in the JSON reader's style:
//   "invalid type: {}, expected {}", "invalid value: {}, expected {}",
//   "invalid length {}, expected {}", "missing field `{}`", "duplicate field `{}`".
// The first failure met stops the read; object entries are visited in ascending
// byte order of their keys, so with several bad entries the first key reports.
#include "base/common/json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora::jr {

template <class T>
using Result = std::expected<T, std::string>;

// How a met value is named in an error: null, boolean `true`, integer `5`,
// floating point `1.5`, string "abc", sequence, map.
std::string describe(const json& v);

std::string invalid_type(const json& met, std::string_view expected);
std::string invalid_value(const json& met, std::string_view expected);
std::string invalid_length(std::size_t met, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// The dispatcher's argument error: "invalid args `{arg}` for command `{cmd}`: {err}".
std::string invalid_args(std::string_view arg, std::string_view command, std::string_view err);
std::string missing_key(std::string_view command, std::string_view key);

Result<std::string> read_string(const json& v);
Result<bool> read_bool(const json& v);
Result<float> read_f32(const json& v);
Result<double> read_f64(const json& v);

// Integer of type T; `name` is the type's name in errors ("u8", "u32", "i64"...).
template <class T>
Result<T> read_int(const json& v, std::string_view name) {
  static_assert(std::is_integral_v<T>);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  return std::unexpected(invalid_type(v, name));
}

inline Result<std::uint8_t> read_u8(const json& v) { return read_int<std::uint8_t>(v, "u8"); }
inline Result<std::uint16_t> read_u16(const json& v) { return read_int<std::uint16_t>(v, "u16"); }
inline Result<std::uint32_t> read_u32(const json& v) { return read_int<std::uint32_t>(v, "u32"); }
inline Result<std::uint64_t> read_u64(const json& v) { return read_int<std::uint64_t>(v, "u64"); }
inline Result<std::int32_t> read_i32(const json& v) { return read_int<std::int32_t>(v, "i32"); }
inline Result<std::int64_t> read_i64(const json& v) { return read_int<std::int64_t>(v, "i64"); }

// An array whose elements follow `elem`.
template <class T, class F>
Result<std::vector<T>> read_list(const json& v, F&& elem) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto r = elem(e);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

Result<std::vector<std::string>> read_string_list(const json& v);
// An object whose values are strings.
Result<std::map<std::string, std::string>> read_text_map(const json& v);

// Null for an optional value, else `inner`.
template <class T, class F>
Result<std::optional<T>> read_optional(const json& v, F&& inner) {
  if (v.is_null()) return std::optional<T>{};
  auto r = inner(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// Command arguments (one JSON object with camelCase keys), decoded as the
// dispatcher does: a required key that is absent fails with "command {cmd}
// missing required key {key}"; a value of the wrong kind (null for a required
// argument included) fails with the reader's text; either is wrapped in
// invalid_args(key, cmd, message).
template <class T, class F>
Result<T> arg(const json& args, std::string_view key, std::string_view command, F&& reader) {
  const json* v = nullptr;
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) v = &*it;
  }
  if (!v) return std::unexpected(invalid_args(key, command, missing_key(command, key)));
  auto r = reader(*v);
  if (!r) return std::unexpected(invalid_args(key, command, r.error()));
  return std::move(*r);
}

// An optional argument: absent or null is none.
template <class T, class F>
Result<std::optional<T>> opt_arg(const json& args, std::string_view key, std::string_view command, F&& reader) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  auto r = reader(*it);
  if (!r) return std::unexpected(invalid_args(key, command, r.error()));
  return std::optional<T>(std::move(*r));
}

// The first key that appears twice in one object of a JSON text (a parsed
// value keeps only the last one), or nullopt. Invalid text gives nullopt.
std::optional<std::string> find_duplicate_key(std::string_view text);

// One field of a record: its key (and optional alias keys read into the same
// field) and how to read it into the record.
template <class R>
struct Field {
  std::string_view key;
  std::function<std::expected<void, std::string>(const json&, R&)> read;
  bool required = false;
  std::string_view alias = {};
};

// Makes a field that reads member `m` with `reader`.
template <class R, class M, class F>
Field<R> field(std::string_view key, M R::*m, F reader, bool required = false) {
  return Field<R>{key,
                  [m, reader](const json& v, R& r) -> std::expected<void, std::string> {
                    auto x = reader(v);
                    if (!x) return std::unexpected(std::move(x.error()));
                    r.*m = std::move(*x);
                    return {};
                  },
                  required};
}

// Reads a record given as an object (keys matched exactly; unknown keys skipped
// unchecked; a field met twice through an alias fails as a duplicate; a required
// field missing fails) or as an array (element k is field k; more elements than
// fields fail with "fewer elements in array"; fewer than the required prefix fail
// with `short_array_expect`). Anything else fails with invalid type `expecting`.
// `out` holds the defaults on entry.
template <class R>
std::expected<void, std::string> read_record(const json& v, std::string_view expecting,
                                             std::span<const Field<R>> fields, R& out,
                                             std::string_view short_array_expect = {}) {
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      std::size_t idx = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == k || (!fields[i].alias.empty() && fields[i].alias == k)) {
          idx = i;
          break;
        }
      }
      if (idx == fields.size()) continue;
      if (seen[idx]) return std::unexpected(duplicate_field(fields[idx].key));
      seen[idx] = true;
      auto r = fields[idx].read(it.value(), out);
      if (!r) return r;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return std::unexpected(missing_field(fields[i].key));
    return {};
  }
  if (v.is_array()) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required) required = i + 1;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i >= fields.size()) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
      auto r = fields[i].read(v[i], out);
      if (!r) return r;
    }
    if (v.size() < required) return std::unexpected(invalid_length(v.size(), short_array_expect));
    return {};
  }
  return std::unexpected(invalid_type(v, expecting));
}

}  // namespace velmora::jr
