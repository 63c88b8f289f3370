#pragma once
// Key-value JSON store files (settings.json, auth.json): one JSON object per
// file, shared by every user of that file in the process behind its own lock.
// Changing a key changes the shared object; save() writes the whole object
// atomically with mode 0600, so users of different keys never lose each
// other's changes.
#include "base/common/json.hpp"
#include "base/common/json_bounds.hpp"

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
  // empty store; a file that is not a JSON object, or nests deeper than
  // kMaxStoreDepth, is copied aside (so nothing is lost) and the store starts
  // empty. Fails when the file exists but cannot be read.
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

  // Keeps the file's bytes as they were read when the store was opened beside
  // the file (see keep_unreadable_copy), for a value that turned out unreadable.
  // The first call copies; later calls give the same answer without any work.
  // Without a file read at opening, the store's current object is kept instead.
  std::expected<std::filesystem::path, std::string> keep_original_copy() const;

  explicit JsonStoreFile(std::filesystem::path path, json data, std::string original = {})
      : path_(std::move(path)), data_(std::move(data)), original_(std::move(original)) {}

 private:
  std::filesystem::path path_;
  mutable std::mutex mu_;
  json data_;
  mutable std::mutex original_mu_;
  mutable std::string original_;  // dropped once it is kept
  mutable std::optional<std::expected<std::filesystem::path, std::string>> original_kept_;
};

// Stored JSON nests only a few levels (settings, window bounds); deeper text is
// hostile or broken, and reading or writing it costs time and memory by depth.
constexpr int kMaxStoreDepth = 64;

// Copies `content` beside `path` as "<name>.unreadable-<UTC time stamp>" (mode
// 0600) and returns the copy's path; when a copy with the same content is
// already there, that one is returned and nothing is written (one copy per
// distinct content, however many starts meet it).
std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                       std::string_view content);

}  // namespace velmora
