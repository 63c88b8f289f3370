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

#include <chrono>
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
// A file up to this size is read whole; a larger one is read piece by piece,
// keeping only members within the store's bounds (StoreShape), and is moved
// aside whole before the kept part is written.
constexpr std::uint64_t kMaxStoreBytes = 4u << 20;
// Beyond this nothing is read: the file is moved aside whole (no file of ours
// comes near it; reading one would hold up the start).
constexpr std::uint64_t kMaxSalvageBytes = 64u << 20;
// How long a change waits for the file's lock before it answers that another
// process holds it. Another instance's save holds it for milliseconds; only a
// stopped or stalled process holds it longer.
constexpr std::chrono::milliseconds kStoreLockWait{3000};
// A temporary file of a save younger than this may belong to a writer still
// at work (one that could not take the lock writes without it): the start's
// clean-up leaves it for a later start.
constexpr std::chrono::minutes kStaleTemporaryAge{60};

// What a store file may hold, for the members kept when it must shrink: the
// size its saves may reach, the members it knows (empty: any member), and the
// largest single text it keeps when it reads a file beyond its bounds.
struct StoreShape {
  std::uint64_t max_bytes = kMaxStoreBytes;
  std::vector<std::string> known_keys;
  std::uint64_t max_text_bytes = kMaxStoreBytes;
};

// The text of a change that could not take the file's lock in time: what the
// views show, and what they keep the change for.
std::string store_busy_text(const std::filesystem::path& path, std::chrono::milliseconds waited);

struct StoreFileContent;

// The lock of one store file between processes, and between threads of this
// one: recursive for the thread that holds it, so a caller can hold it across
// a load, a decision and a store that takes it again. The first level opens
// "<file>.lock" and takes flock on it; the last one closes it. Every wait is
// bounded. A lock file that cannot be used (a directory, a link, another
// user's file, a folder that refuses it) leaves the process's side only, said
// once in the log: the saves go on unprotected against another instance.
class StoreFileLock {
 public:
  explicit StoreFileLock(std::filesystem::path lock_path) : lock_path_(std::move(lock_path)) {}
  StoreFileLock(const StoreFileLock&) = delete;
  StoreFileLock& operator=(const StoreFileLock&) = delete;

  // False, holding nothing, when another thread or process kept it past `wait`.
  bool try_lock_for(std::chrono::milliseconds wait);
  bool try_lock_until(std::chrono::steady_clock::time_point deadline);
  // Without waiting.
  bool try_lock() { return try_lock_for(std::chrono::milliseconds(0)); }
  void unlock();
  // Whether the holder (the calling thread) has the file's lock itself, not
  // only the process's side.
  bool holds_file() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return lock_path_; }

 private:
  void note_unusable(const std::string& why);
  std::filesystem::path lock_path_;
  std::recursive_timed_mutex mu_;
  int depth_ = 0;        // guarded by mu_
  int fd_ = -1;          // guarded by mu_
  bool warned_ = false;  // guarded by mu_
};

// The lock of the store file at `path` (one per file for the process's life).
StoreFileLock& store_file_lock(const std::filesystem::path& path);

// What a store dropped to stay within its bounds: the user is told once per
// repair (see take_store_repairs).
struct StoreRepair {
  std::filesystem::path file;
  std::filesystem::path copy;        // the file as it was, kept whole
  std::vector<std::string> dropped;  // what was left out ("settings.token", "oldKey")
};
// Called (on the thread that repaired) for every repair from now on, after
// the repairs noted before it was set; empty: they wait in a list.
void on_store_repair(std::function<void(const StoreRepair&)> handler);
// Reports a repair made above the store (a record a field made too large).
void report_store_repair(StoreRepair repair);

class JsonStoreFile {
 public:
  // The shared store of this file, loaded on first use (the first opening's
  // shape holds for the process). A missing file is an empty store; a file
  // that is not a JSON object, or nests deeper than kMaxStoreDepth, is copied
  // aside (so nothing is lost) and the store starts empty. One beyond the
  // shape's bounds keeps what fits: oversized texts, then unknown members, then
  // the largest members are left out, the whole file is kept aside, and the
  // repair is reported (on_store_repair). Fails when the file exists but cannot
  // be read, or is not a regular file (never waiting on a pipe or a device).
  // Never waits for the file's lock. The first opening in a process removes the
  // temporary files interrupted saves left beside it ("<file>.tmp-XXXXXX").
  static std::expected<std::shared_ptr<JsonStoreFile>, std::string> open(const std::filesystem::path& path,
                                                                         const StoreShape& shape = {});
  // Forgets the shared store of this file (the next open reads the file again).
  static void close(const std::filesystem::path& path);
  // Removes the temporary files interrupted saves of this file left beside it
  // ("<file>.tmp-XXXXXX", nothing else, older than kStaleTemporaryAge), when
  // the file's lock can be had at once; open does so at the first opening. For
  // a start that may not open the file.
  static void remove_stale_temporaries(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // What the file holds now (another process's saves included).
  std::optional<json> get(const std::string& key) const;
  std::vector<std::pair<std::string, json>> entries() const;

  // One change of the file: under the file's lock (waited for at most `wait`)
  // the current content is read, `change` edits a copy of it, and the copy is
  // written atomically (mode 0600). A text over the shape's max_bytes is not
  // written ("<name> would grow to N bytes, more than the M it may hold"). Only
  // a write that succeeded becomes the store's content; a failure changes
  // nothing and answers why (store_busy_text when the lock stayed taken).
  std::expected<void, std::string> update(const std::function<void(json&)>& change,
                                          std::chrono::milliseconds wait = kStoreLockWait);

  // The file's lock (see StoreFileLock), for a caller that reads, decides and
  // changes in several steps.
  StoreFileLock& file_lock() { return file_lock_; }

  // Keeps the file's bytes as they were last read beside the file (see
  // keep_unreadable_copy), for a value that turned out unreadable. The first
  // call for those bytes copies; later calls give the same answer without any
  // work. Without a file read, the store's current object is kept instead.
  // `made` tells whether this call wrote the copy (false: one was there).
  std::expected<std::filesystem::path, std::string> keep_original_copy(bool* made = nullptr) const;

  JsonStoreFile(std::filesystem::path path, StoreShape shape);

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
  // Reads the file again when it changed since the last look (mu_ held). A file
  // that does not read as an object leaves the content as it was, so that the
  // next save writes it out whole (its bytes copied aside first). A file beyond
  // the shape's bounds gives what fits, and the file is set aside and the kept
  // part written at once when `file_locked`, else at the next update.
  void refresh_locked(bool file_locked) const;
  // Takes what one look at the file found (mu_ held).
  void apply_locked(StoreFileContent&& content, bool file_locked) const;
  // Sets the oversized file aside and writes what was kept of it (mu_ and the
  // file's lock held). False when it could not be set aside.
  bool finish_repair_locked() const;

  std::filesystem::path path_;
  StoreShape shape_;
  StoreFileLock& file_lock_;
  mutable std::mutex mu_;
  mutable json data_ = json::object();
  mutable FileId seen_;
  // The file's bytes as last read or written, and where they were kept (mu_).
  mutable std::string original_;
  mutable std::optional<std::expected<std::filesystem::path, std::string>> original_kept_;
  // A file read beyond its bounds, not yet set aside (mu_): what was left out.
  mutable std::optional<std::vector<std::string>> repair_due_;
  mutable bool repair_whole_ = false;  // read piece by piece: moved aside, not copied
};

// Copies `content` beside `path` as "<name>.unreadable-<UTC time stamp>" (mode
// 0600) and returns the copy's path; when a copy with the same content is
// already there, that one is returned and nothing is written (one copy per
// distinct content, however many starts meet it).
// `made` tells whether this call wrote the copy.
std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                       std::string_view content, bool* made = nullptr);

}  // namespace velmora
