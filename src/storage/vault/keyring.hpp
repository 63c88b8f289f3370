#pragma once
// The system keyring as the vault uses it: entries addressed by a user name
// under the service "com.velmora.desktop", each holding one text.
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace velmora::vault {

class Keyring {
 public:
  virtual ~Keyring() = default;
  // The entry's text, nullopt when there is no entry, or the error's text.
  virtual std::expected<std::optional<std::string>, std::string> get(const std::string& user) = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, std::string> set(const std::string& user, const std::string& text) = 0;
  // Succeeds also when there was no entry.
  virtual std::expected<void, std::string> remove(const std::string& user) = 0;
};

// The desktop's Secret Service through libsecret.
std::shared_ptr<Keyring> make_secret_service_keyring();

}  // namespace velmora::vault
