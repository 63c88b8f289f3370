#pragma once
// The JSON names for headers: `json`, `ojson` and the shared float helpers,
// declared without nlohmann's full header, so a header that only passes JSON
// values (parameters, return types, references) does not make every file that
// includes it compile the whole library. Source files that build, read or
// dump values include base/common/json.hpp.
//
// - Records sent to the views keep their declared key order: `ojson`.
// - Generic values and stored files are written with keys in byte order: `json`.
// - A 32-bit float goes to the views as the shortest decimal that reads back to
//   the same float, to stored files widened exactly to 64 bits, and as null when
//   it is not finite.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace velmora {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Shortest decimal text that reads back to the same float ("0.6" for 0.6f).
std::string f32_shortest(float v);

// The float as the views see it: shortest decimal, null when not finite.
json f32_view(float v);
ojson f32_view_o(float v);

// The float as stored files keep it: exactly widened, null when not finite.
json f32_store(float v);

// Any double, null when not finite.
json f64_value(double v);
ojson f64_value_o(double v);

// Converts between the two object flavours, keeping the source order
// (an ordered value turned into `json` takes byte order, as generic values do).
json to_sorted(const ojson& v);
ojson to_ordered(const json& v);

}  // namespace velmora
