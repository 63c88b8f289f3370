#include "storage/settings/json_store.hpp"

#include "base/common/files.hpp"

#include <fmt/format.h>
#include "base/log/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

namespace velmora {

namespace {

std::shared_ptr<spdlog::logger> store_log() { return module_logger("settings"); }

std::mutex& registry_mu() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, std::shared_ptr<JsonStoreFile>>& registry() {
  static std::map<std::string, std::shared_ptr<JsonStoreFile>> m;
  return m;
}

std::string stamp_now() {
  auto now = std::chrono::system_clock::now();
  auto t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return fmt::format("{}{:03}Z", buf, ms);
}

// The file's bytes as one read of one inode (a save renames a new file over
// it, so an open descriptor never sees a torn write), with what fstat said of
// that inode. A file larger than kMaxStoreBytes is not read.
struct DiskContent {
  std::string text;
  struct stat st {};
  bool too_large = false;
};

std::expected<DiskContent, std::string> read_store_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  DiskContent out;
  auto fail = [&](std::string why) {
    ::close(fd);
    return std::unexpected(std::move(why));
  };
  if (::fstat(fd, &out.st) != 0) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  if (!S_ISREG(out.st.st_mode)) return fail(fmt::format("{} is not a regular file", path.string()));
  if (static_cast<std::uint64_t>(out.st.st_size) > kMaxStoreBytes) {
    out.too_large = true;
    ::close(fd);
    return out;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
    // It grew while it was read: it is as good as too large.
    if (out.text.size() > kMaxStoreBytes) {
      out.text.clear();
      out.too_large = true;
      break;
    }
  }
  ::close(fd);
  return out;
}

// The object a file's text holds, or what is wrong with it.
std::expected<json, std::string> parse_store_text(const std::string& text) {
  // The depth first: the parser, copies and writes of the value all pay for it.
  if (json_nesting_depth(text) > kMaxStoreDepth)
    return std::unexpected(fmt::format("nests deeper than {} levels", kMaxStoreDepth));
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::unexpected(std::string("is not a JSON object"));
  return parsed;
}

// A file too large to be real is moved aside whole (never read into memory,
// never lost); the caller holds the file's lock, so no save of ours is between
// writing and renaming it.
void move_aside(const std::filesystem::path& path, std::uint64_t size) {
  auto aside = path;
  aside += ".unreadable-" + stamp_now();
  if (::rename(path.c_str(), aside.c_str()) == 0)
    store_log()->warn("store {} is {} bytes, more than any of ours can be; moved it to {} and started empty",
                      path.string(), size, aside.string());
  else
    store_log()->warn("store {} is {} bytes, more than any of ours can be, and cannot be moved aside: {}",
                      path.string(), size, std::strerror(errno));
}

// What mkstemp makes of "<file>.tmp-XXXXXX": six letters or digits.
bool is_own_temporary(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

// Every writer of the file, in any instance, holds its lock from creating its
// temporary file until the rename: with the lock taken here, any such file is
// what a killed writer left. A lock held by someone else means a save is under
// way, and the clean-up waits for another start.
void JsonStoreFile::remove_stale_temporaries(const std::filesystem::path& path) {
  auto& file_lock = store_file_lock(path);
  if (!file_lock.try_lock()) return;
  std::lock_guard held(file_lock, std::adopt_lock);
  const std::string prefix = path.filename().string() + ".tmp-";
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_own_temporary(it->path().filename().string(), prefix)) continue;
    std::error_code kind_ec;
    if (!std::filesystem::is_regular_file(it->symlink_status(kind_ec))) continue;
    std::error_code rm_ec;
    if (std::filesystem::remove(it->path(), rm_ec)) ++removed;
  }
  if (removed > 0)
    store_log()->info("store {}: removed {} temporary file(s) of interrupted saves", path.string(), removed);
}

// ---------------------------------------------------------------- file lock

bool StoreFileLock::acquire(bool wait) {
  if (wait) mu_.lock();
  else if (!mu_.try_lock()) return false;
  if (depth_++ > 0) return true;
  std::error_code ec;
  if (lock_path_.has_parent_path()) std::filesystem::create_directories(lock_path_.parent_path(), ec);
  fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  int r = -1;
  if (fd_ >= 0) {
    while ((r = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
  }
  if (r == 0) return true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (wait) return true;  // this process's side only: see the header
  --depth_;
  mu_.unlock();
  return false;
}

void StoreFileLock::lock() { (void)acquire(true); }

bool StoreFileLock::try_lock() { return acquire(false); }

void StoreFileLock::unlock() {
  // Closing the descriptor lets the other processes in.
  if (--depth_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  mu_.unlock();
}

StoreFileLock& store_file_lock(const std::filesystem::path& path) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<StoreFileLock>> locks;
  std::lock_guard lock(mu);
  auto key = path.lexically_normal().string();
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<StoreFileLock>(std::filesystem::path(key + ".lock"));
  return *slot;
}

// ---------------------------------------------------------------- store

bool JsonStoreFile::FileId::operator==(const FileId& o) const {
  return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

JsonStoreFile::FileId JsonStoreFile::id_of(const struct stat& st) {
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

JsonStoreFile::JsonStoreFile(std::filesystem::path path, json data, std::string original)
    : path_(std::move(path)),
      file_lock_(store_file_lock(path_)),
      data_(std::move(data)),
      original_(std::move(original)) {}

std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                       std::string_view content) {
  const std::string prefix = path.filename().string() + ".unreadable-";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code size_ec;
    if (it->file_size(size_ec) != content.size() || size_ec) continue;
    if (auto old = read_file(it->path()); old && *old == content) return it->path();
  }
  auto copy = path;
  copy += ".unreadable-" + stamp_now();
  auto r = write_file_atomic(copy, content);
  if (!r) return std::unexpected(r.error());
  return copy;
}

std::expected<std::shared_ptr<JsonStoreFile>, std::string> JsonStoreFile::open(const std::filesystem::path& path) {
  const auto key = path.lexically_normal().string();
  {
    std::lock_guard lock(registry_mu());
    if (auto it = registry().find(key); it != registry().end()) return it->second;
  }
  // Read without the registry's lock: what follows may wait for the file's
  // lock, which a thread opening the store while holding it must not find
  // blocked behind the registry.
  remove_stale_temporaries(path);
  json data = json::object();
  std::string original;
  FileId seen;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    auto content = read_store_file(path);
    if (!content) return std::unexpected(content.error());
    if (content->too_large) {
      std::lock_guard held(store_file_lock(path));
      // Looked at again under the lock: a save of another instance may have
      // replaced it meanwhile.
      auto again = read_store_file(path);
      if (again && again->too_large) move_aside(path, static_cast<std::uint64_t>(again->st.st_size));
      else if (again) content = std::move(again);
    }
    if (!content->too_large) {
      seen = id_of(content->st);
      auto parsed = parse_store_text(content->text);
      if (parsed) {
        data = std::move(*parsed);
        original = std::move(content->text);
      } else if (!content->text.empty()) {
        auto copy = keep_unreadable_copy(path, content->text);
        if (!copy)
          return std::unexpected(
              fmt::format("store {} {} and no copy could be kept: {}", path.string(), parsed.error(), copy.error()));
        store_log()->warn("store {} {}; kept a copy in {} and started empty", path.string(), parsed.error(),
                          copy->string());
      }
    }
  } else if (errno != ENOENT) {
    return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
  }
  auto store = std::make_shared<JsonStoreFile>(path, std::move(data), std::move(original));
  store->seen_ = seen;
  std::lock_guard lock(registry_mu());
  auto [it, added] = registry().emplace(key, store);
  return it->second;
}

void JsonStoreFile::close(const std::filesystem::path& path) {
  std::lock_guard lock(registry_mu());
  registry().erase(path.lexically_normal().string());
}

void JsonStoreFile::refresh_locked(bool file_locked) const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    // Removed (the vault's move into the keyring does so): nothing is stored.
    if (errno == ENOENT && seen_.exists) {
      data_ = json::object();
      seen_ = {};
      original_.clear();
      original_kept_.reset();
    }
    return;
  }
  if (id_of(st) == seen_) return;
  auto content = read_store_file(path_);
  if (!content) return;
  if (content->too_large) {
    // Not marked as seen: unread, it must not be written over before it is aside.
    if (file_locked) move_aside(path_, static_cast<std::uint64_t>(content->st.st_size));
    return;
  }
  seen_ = id_of(content->st);
  auto parsed = parse_store_text(content->text);
  if (parsed) data_ = std::move(*parsed);
  else if (!content->text.empty())
    store_log()->warn("store {} {}; keeping what it held before", path_.string(), parsed.error());
  original_ = std::move(content->text);
  original_kept_.reset();
  if (!parsed && !original_.empty()) {
    // The next save writes over it: its bytes are kept first.
    auto copy = keep_unreadable_copy(path_, original_);
    original_kept_ = copy;
    if (!copy) store_log()->warn("store {}: no copy could be kept: {}", path_.string(), copy.error());
  }
}

std::optional<json> JsonStoreFile::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  refresh_locked(false);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

std::vector<std::pair<std::string, json>> JsonStoreFile::entries() const {
  std::lock_guard lock(mu_);
  refresh_locked(false);
  std::vector<std::pair<std::string, json>> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.emplace_back(it.key(), it.value());
  return out;
}

std::expected<void, std::string> JsonStoreFile::update(const std::function<void(json&)>& change,
                                                       std::uint64_t max_bytes) {
  // The file's lock for the whole read-modify-write: no other writer, of this
  // process or another, runs between the read and the rename.
  std::lock_guard file_lock(file_lock_);
  json next;
  {
    std::lock_guard lock(mu_);
    refresh_locked(true);
    next = data_;
  }
  change(next);
  std::string text;
  try {
    text = next.dump(2);
  } catch (const std::exception& e) {
    // A text that is not UTF-8 cannot be written as JSON; the save fails
    // instead of taking the caller's thread down.
    return std::unexpected(fmt::format("{}: {}", path_.string(), e.what()));
  }
  if (text.size() > max_bytes)
    return std::unexpected(fmt::format("{} would grow to {} bytes, more than the {} it may hold",
                                       path_.filename().string(), text.size(), max_bytes));
  if (auto r = write_file_atomic(path_, text); !r) return r;
  std::lock_guard lock(mu_);
  data_ = std::move(next);
  struct stat st {};
  seen_ = ::stat(path_.c_str(), &st) == 0 ? id_of(st) : FileId{};
  original_ = std::move(text);
  original_kept_.reset();
  return {};
}

std::expected<std::filesystem::path, std::string> JsonStoreFile::keep_original_copy() const {
  std::lock_guard lock(mu_);
  if (original_kept_) return *original_kept_;
  std::string content = original_.empty() ? data_.dump(2) : original_;
  original_kept_ = keep_unreadable_copy(path_, content);
  return *original_kept_;
}

}  // namespace velmora
