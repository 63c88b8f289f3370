#pragma once
// Key-value store files: one JSON object per file, written pretty-printed with a
// two-space indent, atomically and readable by the owner only.
#include "base/common/json.hpp"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::shell {

class KvStore {
 public:
  // Loads the file when it exists; a missing or unreadable file starts empty.
  explicit KvStore(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  std::optional<json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  void set(const std::string& key, json value);
  bool remove(const std::string& key);
  void clear();
  std::vector<std::string> keys() const;

  // Writes the whole store to its file.
  std::expected<void, std::string> save() const;
  // Re-reads the file, dropping unsaved changes.
  void reload();

 private:
  std::filesystem::path path_;
  mutable std::mutex mu_;
  json data_ = json::object();
};

}  // namespace velmora::shell
