#include "base/common/json.hpp"
#include "base/common/json_bounds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

std::string f32_shortest(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {
// The double whose shortest form equals the float's shortest form, so the JSON
// writer (which prints the shortest double) prints the float's shortest text.
double view_double(float v) {
  std::string s = f32_shortest(v);
  return std::strtod(s.c_str(), nullptr);
}
}  // namespace

json f32_view(float v) {
  if (!std::isfinite(v)) return nullptr;
  return view_double(v);
}

ojson f32_view_o(float v) {
  if (!std::isfinite(v)) return nullptr;
  return view_double(v);
}

json f32_store(float v) {
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

json f64_value(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

ojson f64_value_o(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

namespace {

// A scalar as the other flavour holds it; containers come back empty, of the
// same kind, and are filled by the caller.
template <class To, class From>
To shallow_copy(const From& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: return To::object();
    case nlohmann::detail::value_t::array: return To::array();
    case nlohmann::detail::value_t::string: return v.template get_ref<const typename From::string_t&>();
    case nlohmann::detail::value_t::boolean: return v.template get<bool>();
    case nlohmann::detail::value_t::number_integer: return v.template get<std::int64_t>();
    case nlohmann::detail::value_t::number_unsigned: return v.template get<std::uint64_t>();
    case nlohmann::detail::value_t::number_float: {
      const double d = v.template get<double>();
      return std::isfinite(d) ? To(d) : To(nullptr);
    }
    default: return nullptr;
  }
}

// Copies level by level: a container is filled completely (children empty)
// before its children are visited, so the addresses kept on the stack stay valid.
template <class To, class From>
To deep_copy(const From& root) {
  To out = shallow_copy<To>(root);
  std::vector<std::pair<const From*, To*>> todo;
  if (root.is_structured()) todo.emplace_back(&root, &out);
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    if (src->is_object()) {
      auto& obj = dst->template get_ref<typename To::object_t&>();
      if constexpr (std::is_same_v<To, ojson>) {
        // The source's keys are unique: append in its order, without the
        // ordered map's search for each key.
        auto& entries = static_cast<std::vector<typename ojson::object_t::value_type>&>(obj);
        entries.reserve(src->size());
        for (auto it = src->begin(); it != src->end(); ++it)
          entries.emplace_back(it.key(), shallow_copy<To>(it.value()));
        auto d = entries.begin();
        for (auto it = src->begin(); it != src->end(); ++it, ++d)
          if (it.value().is_structured()) todo.emplace_back(&it.value(), &d->second);
      } else {
        for (auto it = src->begin(); it != src->end(); ++it) {
          auto [d, inserted] = obj.emplace(it.key(), shallow_copy<To>(it.value()));
          if (inserted && it.value().is_structured()) todo.emplace_back(&it.value(), &d->second);
        }
      }
    } else {
      for (const auto& e : *src) dst->push_back(shallow_copy<To>(e));
      for (std::size_t i = 0; i < src->size(); ++i)
        if ((*src)[i].is_structured()) todo.emplace_back(&(*src)[i], &(*dst)[i]);
    }
  }
  return out;
}

}  // namespace

json to_sorted(const ojson& v) { return deep_copy<json>(v); }
ojson to_ordered(const json& v) { return deep_copy<ojson>(v); }

int json_nesting_depth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::expected<json, std::string> parse_bounded(std::string_view text, int max_depth) {
  if (json_nesting_depth(text) > max_depth)
    return std::unexpected(fmt::format("nests deeper than {} levels", max_depth));
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace velmora
