#pragma once
// Key-value JSON store files (settings.json, auth.json): one JSON object per
// file, shared by every user of that file in the process behind its own lock.
// Changing a key changes the shared object; save() writes the whole object
// atomically with mode 0600, so users of different keys never lose each
// other's changes.
#include "common/json.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

class JsonStoreFile {
 public:
  // The shared store of this file, loaded on first use. A missing file is an
  // empty store; a file that is not a JSON object is copied aside with a time
  // stamp (so nothing is lost) and the store starts empty. Fails when the file
  // exists but cannot be read.
  static std::expected<std::shared_ptr<JsonStoreFile>, std::string> open(const std::filesystem::path& path);
  // Forgets the shared store of this file (the next open reads the file again).
  static void close(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  std::optional<json> get(const std::string& key) const;
  void set(const std::string& key, json value);
  // True when the key was there.
  bool remove(const std::string& key);
  std::vector<std::pair<std::string, json>> entries() const;
  void clear();
  // Writes the whole object atomically (mode 0600).
  std::expected<void, std::string> save() const;

  explicit JsonStoreFile(std::filesystem::path path, json data) : path_(std::move(path)), data_(std::move(data)) {}

 private:
  std::filesystem::path path_;
  mutable std::mutex mu_;
  json data_;
};

// Copies `content` beside `path` as "<name>.unreadable-<UTC time stamp>" (mode
// 0600); returns the copy's path.
std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                       std::string_view content);

}  // namespace velmora
