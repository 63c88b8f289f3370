/*
 * Makes random ids by filling a byte buffer through random_bytes and then writing it as base64 or
 * hex text. The UUID step overwrites a few of the random bits with fixed markers. The base64 form
 * covers only the first 9 bytes, the hex form its whole buffer.
 */
#include "base/common/random_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <vector>

namespace velmora {

void random_bytes(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // getrandom may deliver fewer bytes than asked, so got advances by what came and the loop
    // requests the rest.
    const ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got < out.size()) {
    std::random_device rd;
    std::mt19937 gen(rd() ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (; got < out.size(); ++got) out[got] = static_cast<std::uint8_t>(gen());
  }
}

std::array<std::uint8_t, 16> random_uuid_bytes() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  // Six bits become fixed here and below; both bytes fall within the 9 that random_base64_id
  // encodes, leaving 66 random bits of 72.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return b;
}

std::string random_base64_id(const std::array<std::uint8_t, 16>& b) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve(12);
  for (int i = 0; i < 9; i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: FF FF FF gives "____". Nine bytes
    // divide evenly, so no padding arises.
    std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;
}

std::string random_base64_id() { return random_base64_id(random_uuid_bytes()); }

std::string random_hex_id(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<std::uint8_t> b(bytes);
  random_bytes(b);
  std::string out;
  out.reserve(2 * bytes);
  for (auto v : b) {
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

}  // namespace velmora
