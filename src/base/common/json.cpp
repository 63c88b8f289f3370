#include "base/common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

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

json to_sorted(const ojson& v) { return json::parse(v.dump()); }
ojson to_ordered(const json& v) { return ojson::parse(v.dump()); }

}  // namespace velmora
