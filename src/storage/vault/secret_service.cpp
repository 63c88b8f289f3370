/*
 * Stores, finds and deletes secret texts with libsecret's blocking calls. The three operations
 * pass the same schema and the same service and username attributes; that pair is the address of
 * an entry, so a change to it in one method must be made in all. Each call starts with a null
 * GError, and a set one is turned into the returned text by take_error. The class has no fields,
 * so nothing is cached between calls.
 */
#include "base/common/paths.hpp"
#include "storage/vault/keyring.hpp"

#include <libsecret/secret.h>

namespace velmora::vault {

namespace {

// Static, so the pointer stays valid for every call. With SECRET_SCHEMA_NONE libsecret also
// matches the schema name, so renaming it would hide entries already stored. The null name ends
// the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.velmora.desktop.Vault",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of e: the message is copied before the error is freed, so callers must not use e
// afterwards. A null e gives the generic text.
std::string take_error(GError* e) {
  std::string text = e && e->message ? e->message : "unknown keyring error";
  if (e) g_error_free(e);
  return text;
}

class SecretServiceKeyring : public Keyring {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string& user) override {
    GError* err = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", kAppId, "username",
                                                            user.c_str(), nullptr);
    if (err) return std::unexpected(take_error(err));
    // Without an error, a null value means that no entry matched, which is a normal answer.
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    // The bytes belong to value, so they are copied into text before the unref.
    const gchar* bytes = secret_value_get(value, &length);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    // Entries written by something else may hold bytes that are not text.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      return std::unexpected("the keyring entry does not hold UTF-8 text");
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> set(const std::string& user, const std::string& text) override {
    GError* err = nullptr;
    std::string label = std::string(kAppId) + " " + user;
    // Stored with its length, so a value holding a NUL character is kept whole.
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                    &err, "service", kAppId, "username", user.c_str(), nullptr);
    secret_value_unref(value);
    if (err) return std::unexpected(take_error(err));
    // Covers a store that reports failure without setting an error.
    if (!ok) return std::unexpected("the keyring did not store the entry");
    return {};
  }

  std::expected<void, std::string> remove(const std::string& user) override {
    GError* err = nullptr;
    // The result is FALSE both on failure and when nothing matched, so only err tells the two
    // apart.
    secret_password_clear_sync(schema(), nullptr, &err, "service", kAppId, "username", user.c_str(), nullptr);
    if (err) return std::unexpected(take_error(err));
    return {};  // nothing removed is no error
  }
};

}  // namespace

std::shared_ptr<Keyring> make_secret_service_keyring() { return std::make_shared<SecretServiceKeyring>(); }

}  // namespace velmora::vault
