/*
 * Holds one JSON object in memory behind a mutex: edits change that copy alone, and reach the disk
 * when save writes it out.
 */
#include "desktop/shell/store.hpp"
#include "base/common/json_bounds.hpp"

#include "base/common/files.hpp"

namespace velmora::shell {

KvStore::KvStore(std::filesystem::path path) : path_(std::move(path)) { reload(); }

void KvStore::reload() {
  json loaded = json::object();
  if (auto text = read_file(path_)) {
    auto v = parse_bounded(*text);
    // Text that fails to parse, or whose top level is not an object (`[1]`, say), leaves the empty
    // object, so the keyed calls below find an object to work on.
    if (v && v->is_object()) loaded = std::move(*v);
  }
  std::lock_guard lock(mu_);
  data_ = std::move(loaded);
}

std::optional<json> KvStore::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  // The value is copied while the lock is held; a stored null comes back as a JSON null, not as
  // nullopt.
  return *it;
}

bool KvStore::has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return data_.contains(key);
}

void KvStore::set(const std::string& key, json value) {
  std::lock_guard lock(mu_);
  data_[key] = std::move(value);
}

bool KvStore::remove(const std::string& key) {
  std::lock_guard lock(mu_);
  return data_.erase(key) > 0;
}

void KvStore::clear() {
  std::lock_guard lock(mu_);
  data_ = json::object();
}

std::vector<std::string> KvStore::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}

std::expected<void, std::string> KvStore::save() const {
  std::string text;
  {
    // The lock covers only the dump, so a slow disk does not hold up other threads' reads and
    // edits.
    std::lock_guard lock(mu_);
    text = data_.dump(2);
  }
  return write_file_atomic(path_, text);
}

}  // namespace velmora::shell
