#include "storage/vault/vault.hpp"

#include "base/common/paths.hpp"
#include "base/common/text.hpp"
#include "base/common/text_caps.hpp"
#include "base/log/log.hpp"
#include "storage/settings/json_store.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

namespace velmora::vault {

namespace {

std::shared_ptr<spdlog::logger> log() { return module_logger("vault"); }

constexpr std::string_view kHeaderPrefix = "vt1:";
constexpr const char* kAuthFile = "auth.json";

// A header count the vault is willing to walk.
std::optional<std::uint64_t> bounded_count(const std::optional<std::string>& main) {
  if (!main) return std::uint64_t{0};
  auto n = parse_chunk_header(*main);
  if (!n) return std::uint64_t{0};
  if (*n > kMaxChunks) return std::nullopt;
  return *n;
}

}  // namespace

std::optional<std::uint64_t> parse_chunk_header(std::string_view text) {
  if (!text.starts_with(kHeaderPrefix)) return std::nullopt;
  std::string_view digits = text.substr(kHeaderPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::vector<std::string> split_chunks(std::string_view value) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < value.size();) {
    // A character is never cut between chunks (nor an ill-formed run of bytes).
    const std::size_t len = utf8_step(value, i).len;
    if (!out.back().empty() && out.back().size() + len > kChunkBytes) out.emplace_back();
    out.back().append(value.substr(i, len));
    i += len;
  }
  return out;
}

std::string chunk_user(std::string_view key, std::uint64_t i) { return fmt::format("{}#{}", key, i); }

Vault::Vault(std::shared_ptr<Keyring> keyring, std::filesystem::path auth_file)
    : keyring_(std::move(keyring)), auth_file_(std::move(auth_file)) {}

Vault::Mode Vault::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

std::expected<std::optional<std::string>, std::string> Vault::read_locked(const std::string& key) {
  auto main = keyring_->get(key);
  if (!main) return std::unexpected(main.error());
  if (!*main) return std::optional<std::string>{};
  auto n = parse_chunk_header(**main);
  if (!n) return *main;
  if (*n > kMaxChunks)
    return std::unexpected(fmt::format("entry {} names {} chunks, more than a stored value can have", key, *n));
  std::string value;
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto c = keyring_->get(chunk_user(key, i));
    if (!c) return std::unexpected(c.error());
    if (!*c) return std::optional<std::string>{};
    value += **c;
  }
  return std::optional<std::string>(std::move(value));
}

// A write that fails midway must not leave the previous header counting a mix
// of new and previous chunks: the previous chunks are put back, or, when that
// is impossible, the main entry goes so the key reads as absent.
void Vault::undo_partial_write(const std::string& key, const std::optional<std::string>& old_main,
                               const std::vector<std::optional<std::string>>& old_chunks, std::uint64_t written) {
  auto old_n = old_main ? parse_chunk_header(*old_main) : std::nullopt;
  bool intact = true;
  if (old_n) {
    for (std::uint64_t i = 0; i < written && i < *old_n; ++i) {
      if (i >= old_chunks.size() || !old_chunks[i] || !keyring_->set(chunk_user(key, i), *old_chunks[i])) {
        intact = false;
        break;
      }
    }
    // The main entry may already hold the new header when only its write reported failure.
    if (intact && !keyring_->set(key, *old_main)) intact = false;
  }
  std::uint64_t from = old_n ? *old_n : 0;
  if (!intact) {
    if (!keyring_->remove(key)) log()->warn("vault: could not undo a partial write of {}", key);
    from = 0;
  }
  for (std::uint64_t i = from; i < written; ++i) (void)keyring_->remove(chunk_user(key, i));
}

std::expected<void, std::string> Vault::write_locked(const std::string& key, const std::string& value) {
  auto main = keyring_->get(key);
  if (!main) return std::unexpected(main.error());
  auto old = bounded_count(*main);
  std::uint64_t old_n = old.value_or(0);  // a damaged header is not walked
  auto chunks = split_chunks(value);
  const std::uint64_t n = chunks.size();

  // Keep the previous chunks this write replaces, to put them back on failure.
  std::vector<std::optional<std::string>> previous;
  if (old) {
    for (std::uint64_t i = 0; i < std::min(n, *old); ++i) {
      auto c = keyring_->get(chunk_user(key, i));
      previous.push_back(c ? *c : std::nullopt);
    }
  }
  std::optional<std::string> old_main = old ? *main : std::nullopt;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (auto r = keyring_->set(chunk_user(key, i), chunks[i]); !r) {
      undo_partial_write(key, old_main, previous, i);
      return std::unexpected(r.error());
    }
  }
  if (auto r = keyring_->set(key, fmt::format("vt1:{}", n)); !r) {
    undo_partial_write(key, old_main, previous, n);
    return std::unexpected(r.error());
  }
  for (std::uint64_t i = n; i < old_n; ++i) (void)keyring_->remove(chunk_user(key, i));
  return {};
}

std::expected<std::optional<std::string>, std::string> Vault::vault_read(const std::string& key) {
  std::lock_guard lock(mu_);
  return read_locked(key);
}

std::expected<void, std::string> Vault::vault_write(const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  return write_locked(key, value);
}

std::expected<std::shared_ptr<JsonStoreFile>, std::string> Vault::open_auth_store() const {
  // A value larger than kv_set takes is no session of ours; the file as a
  // whole stays within what a save may write.
  return JsonStoreFile::open(auth_file_, StoreShape{kMaxAuthFileBytes, {}, kStoredValue.max * 4});
}

void Vault::finish_move(JsonStoreFile& store, const std::vector<std::pair<std::string, json>>& seen,
                        std::size_t moved) {
  auto& file_lock = store.file_lock();
  if (!file_lock.try_lock_for(kStoreLockWait)) {
    // Every item is in the keyring now; the next start empties the file.
    log()->warn("vault: moved {} item(s) but left {} in place: {}", moved, kAuthFile,
                store_busy_text(auth_file_, kStoreLockWait));
    return;
  }
  std::lock_guard held(file_lock, std::adopt_lock);
  bool rest = false;
  auto emptied = store.update([&](json& d) {
    for (const auto& [k, v] : seen)
      if (auto it = d.find(k); it != d.end() && *it == v) d.erase(it);
    rest = !d.empty();
  });
  if (!emptied || rest) {
    log()->info("vault: moved {} item(s) from {}; items stored there meanwhile stay for the next start", moved,
                kAuthFile);
    return;
  }
  JsonStoreFile::close(auth_file_);
  std::error_code ec;
  if (!std::filesystem::remove(auth_file_, ec) && ec)
    log()->warn("vault: moved {} item(s) but could not delete {}: {}", moved, kAuthFile, ec.message());
  else log()->info("vault: moved {} item(s) from {} and deleted the file", moved, kAuthFile);
}

void Vault::init_locked() {
  if (mode_ != Mode::Undecided) return;
  // Once a process, whichever way the values go: saves of auth.json that a
  // killed process left half done (the file itself is opened only in file mode).
  JsonStoreFile::remove_stale_temporaries(auth_file_);
  auto fallback = [&](const std::string& why) {
    log()->warn("vault: system vault unavailable ({}); keeping the login session in {} (plain file)", why, kAuthFile);
    mode_ = Mode::File;
  };
  if (auto r = keyring_->set("vt-probe", "1"); !r) return fallback(r.error());
  auto probe = keyring_->get("vt-probe");
  if (!probe) return fallback(probe.error());
  bool ok = *probe && **probe == "1";
  (void)keyring_->remove("vt-probe");
  if (!ok) return fallback("probe read back a different value");

  std::error_code ec;
  if (std::filesystem::exists(auth_file_, ec)) {
    if (auto store = open_auth_store()) {
      // The keyring may wait on the user (an unlock prompt): no lock of the
      // file is held meanwhile. What was moved is taken out of the file
      // afterwards, under its lock, and only where the file still holds the
      // value moved: an item another instance stored meanwhile stays.
      const auto seen = (*store)->entries();
      std::size_t moved = 0, failed = 0;
      for (const auto& [k, v] : seen) {
        if (!v.is_string()) continue;
        auto have = read_locked(k);
        if (have && *have) {
          ++moved;
          continue;
        }
        if (auto w = write_locked(k, v.get<std::string>()); w) {
          ++moved;
        } else {
          log()->warn("vault: could not move {} from {}: {}", k, kAuthFile, w.error());
          ++failed;
        }
      }
      if (failed == 0) finish_move(**store, seen, moved);
    }
  }
  log()->info("vault: login session in the system vault");
  mode_ = Mode::Keyring;
}

std::optional<std::string> Vault::get(const std::string& key) {
  std::lock_guard lock(mu_);
  init_locked();
  if (mode_ == Mode::File) {
    auto store = open_auth_store();
    if (!store) return std::nullopt;
    auto v = (*store)->get(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  auto r = read_locked(key);
  if (!r) {
    log()->warn("vault: read failed: {}", r.error());
    return std::nullopt;
  }
  return *r;
}

std::expected<void, std::string> Vault::set(const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  init_locked();
  if (mode_ == Mode::File) {
    auto store = open_auth_store();
    if (!store) return std::unexpected(store.error());
    return (*store)->update([&](json& d) { d[key] = value; });
  }
  return write_locked(key, value);
}

std::expected<void, std::string> Vault::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  init_locked();
  if (mode_ == Mode::File) {
    auto store = open_auth_store();
    if (!store) return std::unexpected(store.error());
    return (*store)->update([&](json& d) { d.erase(key); });
  }
  auto main = keyring_->get(key);
  if (!main) return std::unexpected(main.error());
  std::uint64_t n = bounded_count(*main).value_or(0);  // a damaged header is not walked
  if (auto r = keyring_->remove(key); !r) return std::unexpected(r.error());
  for (std::uint64_t i = 0; i < n; ++i) (void)keyring_->remove(chunk_user(key, i));
  return {};
}

Vault& app_vault(AppHandle& app) {
  if (auto v = app.try_state<Vault>()) return *v;
  static Vault process_vault(make_secret_service_keyring(), app_data_dir() / kAuthFile);
  return process_vault;
}

void remove_interrupted_saves() { JsonStoreFile::remove_stale_temporaries(app_data_dir() / kAuthFile); }

ojson kv_get(AppHandle& app, const std::string& key) {
  auto v = app_vault(app).get(key);
  if (!v) return nullptr;
  return *v;
}

namespace {

// The texts a page may store are capped by what they are (a storage key, a
// sign-in session), in the views' wording of a text too long.
std::expected<void, std::string> check_cap(std::string_view text, jr::TextCap cap) {
  const std::size_t n = jr::utf8_length(text);
  if (n <= cap.max) return {};
  return std::unexpected(fmt::format("invalid length {}, expected {} of at most {} characters", n, cap.what, cap.max));
}

}  // namespace

std::expected<void, std::string> kv_set(AppHandle& app, const std::string& key, const std::string& value) {
  // A key names one entry of the secret store: a line of printable text.
  if (key.empty()) return std::unexpected(std::string("the key is empty"));
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f) return std::unexpected(std::string("the key holds a control character"));
  if (auto ok = check_cap(key, kStorageKey); !ok) return ok;
  if (auto ok = check_cap(value, kStoredValue); !ok) return ok;
  return app_vault(app).set(key, value);
}

std::expected<void, std::string> kv_remove(AppHandle& app, const std::string& key) {
  return app_vault(app).remove(key);
}

}  // namespace velmora::vault
