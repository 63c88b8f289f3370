#pragma once
// The views' key-to-text storage for their sign-in session. Values live in the
// system keyring when it works (split into chunks of at most 1000 bytes under a
// header entry "vt1:<n>"), otherwise in auth.json in the data folder (mode
// 0600). The choice is made once per process by a probe at the first command;
// when the keyring works, items left in auth.json are moved into it.
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"
#include "base/common/text_caps.hpp"
#include "storage/vault/keyring.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {
class JsonStoreFile;
}

namespace velmora::vault {

inline constexpr std::size_t kChunkBytes = 1000;
// What the views store: a sign-in session of a few kilobytes, its code
// verifier, a time stamp. Far larger texts are refused at kv_set, and
// auth.json as a whole stays within its own cap.
inline constexpr jr::TextCap kStorageKey{256, "a storage key"};
inline constexpr jr::TextCap kStoredValue{65536, "a stored sign-in value"};
inline constexpr std::uint64_t kMaxAuthFileBytes = 1024 * 1024;
// Far beyond anything written here (4 MB); a header naming more chunks is
// damaged or foreign and is not walked.
inline constexpr std::uint64_t kMaxChunks = 4096;

// "vt1:" then an optional "+" and decimal digits fitting in 64 bits.
std::optional<std::uint64_t> parse_chunk_header(std::string_view text);
// Pieces of at most 1000 bytes, never cutting a UTF-8 character; "" gives one empty piece.
std::vector<std::string> split_chunks(std::string_view value);
// The user name of chunk i of a key: "<key>#<i>".
std::string chunk_user(std::string_view key, std::uint64_t i);

class Vault {
 public:
  enum class Mode { Undecided, Keyring, File };

  Vault(std::shared_ptr<Keyring> keyring, std::filesystem::path auth_file);

  // Null on every fault.
  std::optional<std::string> get(const std::string& key);
  std::expected<void, std::string> set(const std::string& key, const std::string& value);
  std::expected<void, std::string> remove(const std::string& key);

  Mode mode() const;

  // Keyring-side operations (exposed for tests; callers hold no lock).
  std::expected<std::optional<std::string>, std::string> vault_read(const std::string& key);
  std::expected<void, std::string> vault_write(const std::string& key, const std::string& value);

 private:
  void init_locked();
  std::expected<std::shared_ptr<JsonStoreFile>, std::string> open_auth_store() const;
  // Takes what the migration read out of auth.json, where the file still holds
  // it (deleting the file once empty).
  void finish_move(JsonStoreFile& store, const std::vector<std::pair<std::string, json>>& seen, std::size_t moved);
  std::expected<std::optional<std::string>, std::string> read_locked(const std::string& key);
  std::expected<void, std::string> write_locked(const std::string& key, const std::string& value);
  void undo_partial_write(const std::string& key, const std::optional<std::string>& old_main,
                          const std::vector<std::optional<std::string>>& old_chunks, std::uint64_t written);

  std::shared_ptr<Keyring> keyring_;
  std::filesystem::path auth_file_;
  mutable std::mutex mu_;
  Mode mode_ = Mode::Undecided;
};

// The process's vault (Secret Service, auth.json in the data folder), unless a
// Vault is registered in the handle's managed state.
Vault& app_vault(AppHandle& app);

// Removes what interrupted saves of the process's auth.json left beside it: the
// start does so whether or not a view asks the vault for anything in the run.
void remove_interrupted_saves();

// Commands from the views. kv_get answers the value as a JSON string or null.
ojson kv_get(AppHandle& app, const std::string& key);
std::expected<void, std::string> kv_set(AppHandle& app, const std::string& key, const std::string& value);
std::expected<void, std::string> kv_remove(AppHandle& app, const std::string& key);

}  // namespace velmora::vault
