/*
 * Builds the table through which the views read, store and delete vault values. Each handler
 * decodes its arguments first and returns a decoding error before the vault is touched, then calls
 * the function of the same name. Storing and removing answer null on success and pass the error
 * text on.
 */
#include "storage/vault/commands.hpp"

#include "base/common/json_read.hpp"
#include "storage/vault/vault.hpp"

namespace velmora::vault {

std::vector<CommandEntry> vault_commands() {
  return {
      {"kv_get", true,
       [](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
         auto key = jr::arg<std::string>(args, "key", "kv_get", jr::read_string);
         // Decoding stays outside the try, so a bad argument is still reported as an error and not
         // as null.
         if (!key) return std::unexpected(key.error());
         // The views read any fault as "no session": a body that fails answers null.
         try {
           return kv_get(app, *key);
         } catch (...) {
           return nullptr;
         }
       }},
      {"kv_set", true,
       [](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
         auto key = jr::arg<std::string>(args, "key", "kv_set", jr::read_string);
         if (!key) return std::unexpected(key.error());
         auto value = jr::arg<std::string>(args, "value", "kv_set", jr::read_string);
         if (!value) return std::unexpected(value.error());
         // The key and length checks are made inside kv_set, so their refusals come back here too.
         if (auto r = kv_set(app, *key, *value); !r) return std::unexpected(r.error());
         return nullptr;
       }},
      {"kv_remove", true,
       [](AppHandle& app, const json& args) -> std::expected<ojson, std::string> {
         auto key = jr::arg<std::string>(args, "key", "kv_remove", jr::read_string);
         if (!key) return std::unexpected(key.error());
         if (auto r = kv_remove(app, *key); !r) return std::unexpected(r.error());
         return nullptr;
       }},
  };
}

}  // namespace velmora::vault
