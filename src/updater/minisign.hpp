#pragma once
// Minisign (Ed25519) signatures of update packages.
//
// Public key: "Ed" + key id (8 bytes) + Ed25519 key (32 bytes), base64, usually
// inside a key file with an untrusted comment line. Signature file: an untrusted
// comment, the base64 of algorithm + key id + Ed25519 signature, a trusted
// comment, and the base64 global signature over signature || trusted comment.
// Algorithm "ED" signs the BLAKE2b-512 hash of the file, "Ed" the file itself.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmora::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED" (BLAKE2b-512 of the file) or "Ed" (the file itself)
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key file's text, the base64 of the key file (as the build-time
// configuration carries it), or the bare key line.
std::expected<PublicKey, std::string> decode_public_key(std::string_view text);

// Accepts the signature file's text or its base64 (as update manifests carry it).
std::expected<Signature, std::string> decode_signature(std::string_view text);

// Key ids as minisign prints them: the little-endian number in upper-case hex.
std::string key_id_hex(const KeyId& id);

// Checks key id, the signature over `data` and the global signature over the
// trusted comment. Every refusal has its own text.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

// The same over a file's content; prehashed signatures stream the file.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file);

}  // namespace velmora::updater
