#pragma once
// Random ids: the one way the application makes them. Bytes come from the
// system's random source; when that fails, an id must still come out, and a
// seeded engine fills the rest (the ids name rooms and runs, they guard nothing).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velmora {

void random_bytes(std::span<std::uint8_t> out);
// The bytes of a fresh random version-4 UUID.
std::array<std::uint8_t, 16> random_uuid_bytes();
// The 12-character URL-safe base64 text of the first 9 bytes.
std::string random_base64_id(const std::array<std::uint8_t, 16>& bytes);
// The same of a fresh random version-4 UUID.
std::string random_base64_id();
// `bytes` random bytes as lowercase hex, for names that allow only letters and
// digits (twice as many characters as bytes).
std::string random_hex_id(std::size_t bytes);

}  // namespace velmora
