/*
 * Decodes minisign public keys and signatures and checks update packages against them with
 * libsodium. Both decoders first bring their input to plain file text, then cut the base64 payload
 * into fixed fields. verify and verify_file take the decoded values and run the same three checks
 * in order: key id, signature over the content, global signature over the trusted comment. They
 * differ in where the content comes from, memory or a file. The only shared state is libsodium's
 * one-time initialisation.
 */
#include "updater/minisign.hpp"

#include "base/common/text.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::updater {

namespace {

// Called at each entry point that reaches libsodium, so callers need no setup of their own.
// sodium_init answers 1 when it had already run, which is why only negative values count as
// failure.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable randomness or CPU support: nothing can be verified
  });
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  ensure_sodium();
  text = trim_ascii_space(text);
  // Room for every full group of four characters plus one partial group: a 56-character key line
  // gets 45 bytes and uses 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Because `end` is passed, libsodium stops at the first character it cannot decode and still
  // reports success; this comparison turns such leftover text into a failure.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// The views point into `text`, which has to outlive them. A final line end yields one more, empty
// line: "a\nb\n" gives "a", "b" and "".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// A key or signature file given either as its text or as the base64 of its text.
std::string file_text(std::string_view text) {
  text = trim_ascii_space(text);
  if (text.find("untrusted comment:") != std::string_view::npos) return std::string(text);
  // A bare key line is valid base64 too, but its decoded bytes hold no comment label, so it falls
  // through and is returned as it came.
  if (auto raw = base64_decode(text)) {
    std::string decoded(raw->begin(), raw->end());
    if (decoded.find("untrusted comment:") != std::string::npos) return decoded;
  }
  return std::string(text);
}

constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_hex(const KeyId& id) {
  std::string out;
  // Walks from the last byte to the first, since the id is stored little-endian: bytes 01 02 03 04
  // 05 06 07 08 print as 0807060504030201.
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view text) {
  std::string file = file_text(text);
  std::string_view key_line;
  for (auto line : lines(file)) {
    line = trim_ascii_space(line);
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    key_line = line;
    break;
  }
  auto raw = base64_decode(key_line);
  // 42 is 2 algorithm bytes, 8 of key id and 32 of key. Text without a key line leaves key_line
  // empty, decodes to no bytes and is refused here as well.
  if (!raw || raw->size() != 42) return std::unexpected("the updater's public key is not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected("the updater's public key uses an unknown signature algorithm");
  PublicKey k;
  std::copy_n(raw->begin() + 2, 8, k.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, k.key.begin());
  return k;
}

std::expected<Signature, std::string> decode_signature(std::string_view text) {
  const std::string bad = "the update's signature is not a minisign signature";
  std::string file = file_text(text);
  auto ls = lines(file);
  // untrusted comment, signature line, trusted comment, global signature.
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with(kTrusted))
    return std::unexpected(bad);
  auto sig = base64_decode(ls[1]);
  auto global = base64_decode(ls[3]);
  // 74 is 2 algorithm bytes, 8 of key id and 64 of signature; the global signature is a bare 64
  // bytes. The fixed-size copies below depend on these exact lengths.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected(bad);
  Signature s;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') s.prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') s.prehashed = false;
  else return std::unexpected("the update's signature uses an unknown signature algorithm");
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  // The trusted comment is signed exactly as written after its label, without the line end.
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

namespace {

// Runs before the signature checks so that a package signed with a different key is reported with
// both ids and not as a plain mismatch.
std::expected<void, std::string> check_key_id(const PublicKey& key, const Signature& sig) {
  if (sig.key_id != key.key_id)
    return std::unexpected(fmt::format("the update was signed with another key (key id {}, expected {})",
                                       key_id_hex(sig.key_id), key_id_hex(key.key_id)));
  return {};
}

// The signed bytes are the 64 signature bytes followed directly by the comment text, in that
// order. This ties the comment to this one signature, so it cannot be moved to another.
std::expected<void, std::string> check_global(const PublicKey& key, const Signature& sig) {
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0)
    return std::unexpected("the update's trusted comment does not match its signature");
  return {};
}

// `message` is what was actually signed: the 64-byte hash for a prehashed signature, the whole
// content otherwise. The callers make that choice.
std::expected<void, std::string> check_message(const PublicKey& key, const Signature& sig,
                                               std::span<const std::uint8_t> message) {
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return std::unexpected("the update package does not match its signature");
  return {};
}

}  // namespace

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> data) {
  ensure_sodium();
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  if (sig.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    if (auto ok = check_message(key, sig, hash); !ok) return ok;
  } else if (auto ok = check_message(key, sig, data); !ok) {
    return ok;
  }
  return check_global(key, sig);
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file) {
  ensure_sodium();
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read the downloaded update");
  if (!sig.prehashed) {
    // Ed25519 verification takes the message in one piece, so content signed without a hash has to
    // be held in memory whole.
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("cannot read the downloaded update");
    if (auto ok = check_message(key, sig, data); !ok) return ok;
    return check_global(key, sig);
  }
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually falls short and puts the stream in a failed state, yet gcount still
    // reports its bytes. For 200000 bytes there are three full reads of 65536 and one of 3392,
    // which must be hashed before the loop ends.
    auto n = in.gcount();
    if (n > 0)
      crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(n));
  }
  // Reaching the end also fails the stream; only bad() tells a real read error apart from it.
  if (in.bad()) return std::unexpected("cannot read the downloaded update");
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  // The output length has to equal the one given to crypto_generichash_init.
  crypto_generichash_final(&st, hash.data(), hash.size());
  if (auto ok = check_message(key, sig, hash); !ok) return ok;
  return check_global(key, sig);
}

}  // namespace velmora::updater
