/*
 * Keeps secrets in the desktop's Secret Service through libsecret, behind the Keyring interface.
 * An entry is found by two attributes, the fixed service kAppId and the user name, so get, set and
 * remove must pass the same pair. The calls are synchronous and block until the service answers.
 */
#include "common/paths.hpp"
#include "vault/keyring.hpp"

#include <libsecret/secret.h>

namespace velmora::vault {

namespace {

// Static because libsecret gets a pointer to it. The entry with the null name ends the attribute
// list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.velmora.desktop.Vault",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of the error: the text is copied before the GError is freed, so the caller must
// not use it afterwards.
std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "unknown keyring error";
  if (e) g_error_free(e);
  return text;
}

class SecretServiceKeyring : public Keyring {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string& user) override {
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", kAppId, "username", user.c_str(),
                                            nullptr);
    if (err) return std::unexpected(take_error(err));
    // Null without an error means that no entry exists, which is answered as an empty optional and
    // not as a failure.
    if (!pw) return std::optional<std::string>{};
    std::string text(pw);
    secret_password_free(pw);
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> set(const std::string& user, const std::string& text) override {
    GError* err = nullptr;
    std::string label = std::string(kAppId) + " " + user;
    // Storing under the same attributes replaces the earlier entry. The label is just for display,
    // and the final null ends the attribute arguments.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                             &err, "service", kAppId, "username", user.c_str(), nullptr);
    if (err) return std::unexpected(take_error(err));
    if (!ok) return std::unexpected("the keyring did not store the entry");
    return {};
  }

  std::expected<void, std::string> remove(const std::string& user) override {
    GError* err = nullptr;
    secret_password_clear_sync(schema(), nullptr, &err, "service", kAppId, "username", user.c_str(), nullptr);
    if (err) return std::unexpected(take_error(err));
    return {};  // nothing removed is no error
  }
};

}  // namespace

std::shared_ptr<Keyring> make_secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

}  // namespace velmora::vault
