#pragma once
// Key-value JSON store files (settings.json, auth.json): one JSON object per
// file, shared by every user of that file in the process.
//
// The file is the one true copy, also between processes: a second instance of
// the application (the same user in another session) writes the same files.
// So every change is a read-modify-write under the file's lock (flock on
// "<file>.lock" beside it, held by every writer of every instance): the file's
// current content is read, the change is laid on it and the whole object is
// written atomically with mode 0600. Reads take what another process saved
// since the last look. A change becomes the store's content only once it is on
// disk: a write that fails (a full disk) changes nothing.
#include "base/common/json.hpp"
#include "base/common/json_bounds.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// Stored JSON nests only a few levels (settings, window bounds); deeper text is
// hostile or broken, and reading or writing it costs time and memory by depth.
constexpr int kMaxStoreDepth = 64;
// No file of ours comes near this (the settings record is capped far below it,
// auth.json at 1 MiB): a larger one is not read but set aside whole.
constexpr std::uint64_t kMaxStoreBytes = 4u << 20;

// The lock of one store file between processes, and between threads of this
// one: recursive for the thread that holds it, so a caller can hold it across
// a load, a decision and a store that takes it again. The first level opens
// "<file>.lock" and takes flock on it; the last one closes it. A lock file that
// cannot be opened (a read-only folder) leaves the process's side only: the
// write that follows fails on its own.
class StoreFileLock {
 public:
  explicit StoreFileLock(std::filesystem::path lock_path) : lock_path_(std::move(lock_path)) {}
  StoreFileLock(const StoreFileLock&) = delete;
  StoreFileLock& operator=(const StoreFileLock&) = delete;

  void lock();
  void unlock();
  // Without waiting: false when another thread or process holds it.
  bool try_lock();

 private:
  bool acquire(bool wait);
  std::filesystem::path lock_path_;
  std::recursive_mutex mu_;
  int depth_ = 0;  // guarded by mu_
  int fd_ = -1;    // guarded by mu_
};

// The lock of the store file at `path` (one per file for the process's life).
StoreFileLock& store_file_lock(const std::filesystem::path& path);

class JsonStoreFile {
 public:
  // The shared store of this file, loaded on first use. A missing file is an
  // empty store; a file that is not a JSON object, or nests deeper than
  // kMaxStoreDepth, is copied aside (so nothing is lost) and the store starts
  // empty; one larger than kMaxStoreBytes is moved aside unread. Fails when the
  // file exists but cannot be read. The first opening in a process removes the
  // temporary files interrupted saves left beside it ("<file>.tmp-XXXXXX"),
  // when no writer holds the file's lock.
  static std::expected<std::shared_ptr<JsonStoreFile>, std::string> open(const std::filesystem::path& path);
  // Forgets the shared store of this file (the next open reads the file again).
  static void close(const std::filesystem::path& path);
  // Removes the temporary files interrupted saves of this file left beside it
  // ("<file>.tmp-XXXXXX", nothing else), when no writer holds the file's lock;
  // open does so at the first opening. For a start that may not open the file.
  static void remove_stale_temporaries(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // What the file holds now (another process's saves included).
  std::optional<json> get(const std::string& key) const;
  std::vector<std::pair<std::string, json>> entries() const;

  // One change of the file: under the file's lock the current content is read,
  // `change` edits a copy of it, and the copy is written atomically (mode 0600).
  // A text over `max_bytes` is not written ("<name> would grow to N bytes, more
  // than the M it may hold"). Only a write that succeeded becomes the store's
  // content; a failure changes nothing and answers why.
  std::expected<void, std::string> update(const std::function<void(json&)>& change,
                                          std::uint64_t max_bytes = kMaxStoreBytes);

  // The file's lock (see StoreFileLock), for a caller that reads, decides and
  // changes in several steps.
  void lock() { file_lock_.lock(); }
  void unlock() { file_lock_.unlock(); }

  // Keeps the file's bytes as they were last read beside the file (see
  // keep_unreadable_copy), for a value that turned out unreadable. The first
  // call for those bytes copies; later calls give the same answer without any
  // work. Without a file read, the store's current object is kept instead.
  std::expected<std::filesystem::path, std::string> keep_original_copy() const;

  JsonStoreFile(std::filesystem::path path, json data, std::string original);

 private:
  // What identifies the file's content on disk: a save renames a new file over
  // it, so the inode changes with every save, the times with every write.
  struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileId& o) const;
  };
  static FileId id_of(const struct stat& st);
  // Reads the file again when it changed since the last look (mu_ held). With
  // the file's lock held, a file too large is moved aside; otherwise such a file,
  // or one that does not read as an object, leaves the content as it was, so
  // that the next save writes it out whole (an unreadable one is copied first).
  void refresh_locked(bool file_locked) const;

  std::filesystem::path path_;
  StoreFileLock& file_lock_;
  mutable std::mutex mu_;
  mutable json data_;
  mutable FileId seen_;
  // The file's bytes as last read or written, and where they were kept (mu_).
  mutable std::string original_;
  mutable std::optional<std::expected<std::filesystem::path, std::string>> original_kept_;
};

// Copies `content` beside `path` as "<name>.unreadable-<UTC time stamp>" (mode
// 0600) and returns the copy's path; when a copy with the same content is
// already there, that one is returned and nothing is written (one copy per
// distinct content, however many starts meet it).
std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                       std::string_view content);

}  // namespace velmora
