#include "storage/settings/json_store.hpp"

#include "base/common/files.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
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
#include <thread>

namespace velmora {

// One look at the file: its bytes (read whole up to kMaxStoreBytes), the
// object they hold within the shape's bounds, or why there is none.
struct StoreFileContent {
  struct stat st {};
  std::string text;          // the bytes, when read whole
  std::optional<json> data;  // the object, within the shape's bounds
  std::string why;           // why the text holds no object
  std::vector<std::string> dropped;
  bool piecewise = false;  // read piece by piece: set aside by moving, not copying
  bool unread = false;     // beyond kMaxSalvageBytes: nothing was read
};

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

// A file, checked to be a regular file before and after it is opened: a pipe or
// a device put in its place is refused without waiting on it (a pipe with no
// writer would block a plain open, and its reads, for ever).
std::expected<int, std::string> open_regular(const std::filesystem::path& path, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  }
  return fd;
}

std::size_t saved_size(const json& v) { return v.dump(2, ' ', false, json::error_handler_t::replace).size(); }

// The object a file's text holds, or what is wrong with it.
std::expected<json, std::string> parse_store_text(const std::string& text) {
  // The depth first: the parser, copies and writes of the value all pay for it.
  if (json_nesting_depth(text) > kMaxStoreDepth)
    return std::unexpected(fmt::format("nests deeper than {} levels", kMaxStoreDepth));
  json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::unexpected(std::string("is not a JSON object"));
  return parsed;
}

// Reads a file too large to hold in memory as it comes: each member of the
// top object is built on its own and kept unless it nests too deep or grows
// past what a save may write; a text larger than the shape's bound is left out
// of its object. What parsed before a syntax error is kept.
class SalvageReader {
 public:
  explicit SalvageReader(const StoreShape& shape) : shape_(shape) {}
  json result = json::object();
  std::vector<std::string> dropped;
  bool not_object = false;
  bool damaged = false;  // a syntax error ended the reading

  bool null() { return value(json(nullptr), 4); }
  bool boolean(bool v) { return value(json(v), 5); }
  bool number_integer(json::number_integer_t v) { return value(json(v), 8); }
  bool number_unsigned(json::number_unsigned_t v) { return value(json(v), 8); }
  bool number_float(json::number_float_t v, const std::string&) { return value(json(v), 8); }
  bool string(std::string& v) {
    if (v.size() > shape_.max_text_bytes && depth_ >= 1) {
      if (!dropping_)
        dropped.push_back(depth_ == 2 && stack_.size() == 1 && stack_.back()->is_object() ? member_ + "." + pending_key_
                                                                                          : member_);
      if (depth_ == 1) {
        dropping_ = true;
        finish_member();
      }
      return true;
    }
    const std::size_t n = v.size() + 2;
    return value(json(std::move(v)), n);
  }
  bool binary(json::binary_t&) { return value(json(nullptr), 4); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ == 1) {
      member_ = k;
      cost_ = 0;
      dropping_ = false;
      built_ = json();
    } else if (!dropping_) {
      pending_key_ = k;
      cost_ += k.size() + 4;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    damaged = true;
    return false;
  }

 private:
  bool open(bool object) {
    ++depth_;
    if (depth_ == 1) {
      if (!object) not_object = true;
      return object;
    }
    if (dropping_) return true;
    if (depth_ - 1 > kMaxStoreDepth) {
      drop();
      return true;
    }
    json* c = add(object ? json::object() : json::array(), 2);
    if (c) stack_.push_back(c);
    return true;
  }
  bool close() {
    if (depth_ >= 2 && !dropping_ && !stack_.empty()) stack_.pop_back();
    if (--depth_ == 1) finish_member();
    return true;
  }
  bool value(json v, std::size_t cost) {
    if (depth_ < 1) return false;
    if (dropping_) return true;
    add(std::move(v), cost);
    if (depth_ == 1) finish_member();
    return true;
  }
  // Adds a value where the member being built stands; null once it is dropped.
  json* add(json v, std::size_t cost) {
    cost_ += cost;
    if (cost_ > shape_.max_bytes) {
      drop();
      return nullptr;
    }
    if (stack_.empty()) {
      built_ = std::move(v);
      return &built_;
    }
    json& parent = *stack_.back();
    if (parent.is_object()) return &(parent[pending_key_] = std::move(v));
    parent.push_back(std::move(v));
    return &parent.back();
  }
  void drop() {
    dropping_ = true;
    stack_.clear();
    built_ = json();
  }
  void finish_member() {
    if (dropping_) {
      if (dropped.empty() || dropped.back() != member_) dropped.push_back(member_);
    } else {
      result[member_] = std::move(built_);
    }
    built_ = json();
    stack_.clear();
  }

  const StoreShape& shape_;
  int depth_ = 0;
  std::string member_, pending_key_;
  std::size_t cost_ = 0;
  bool dropping_ = false;
  json built_;
  std::vector<json*> stack_;  // the containers of the member being built
};

// Leaves out of an object that its saves could not write what keeps it from
// fitting: texts over the shape's bound (members, and members of members),
// then members the store does not know, then (`largest_too`) the largest
// members. Returns what was left out; nothing when it fits.
std::vector<std::string> trim_to_shape(json& obj, const StoreShape& shape, bool largest_too = true) {
  std::vector<std::string> dropped;
  if (saved_size(obj) <= shape.max_bytes) return dropped;
  auto oversized = [&](const json& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() > shape.max_text_bytes;
  };
  for (auto it = obj.begin(); it != obj.end();) {
    if (oversized(*it)) {
      dropped.push_back(it.key());
      it = obj.erase(it);
      continue;
    }
    if (it->is_object())
      for (auto jt = it->begin(); jt != it->end();) {
        if (oversized(*jt)) {
          dropped.push_back(it.key() + "." + jt.key());
          jt = it->erase(jt);
        } else {
          ++jt;
        }
      }
    ++it;
  }
  if (!shape.known_keys.empty() && saved_size(obj) > shape.max_bytes)
    for (auto it = obj.begin(); it != obj.end();) {
      if (std::find(shape.known_keys.begin(), shape.known_keys.end(), it.key()) == shape.known_keys.end()) {
        dropped.push_back(it.key());
        it = obj.erase(it);
      } else {
        ++it;
      }
    }
  while (largest_too && !obj.empty() && saved_size(obj) > shape.max_bytes) {
    auto largest = obj.begin();
    std::size_t most = 0;
    for (auto it = obj.begin(); it != obj.end(); ++it)
      if (std::size_t n = saved_size(*it); n >= most) most = n, largest = it;
    dropped.push_back(largest.key());
    obj.erase(largest);
  }
  return dropped;
}

std::expected<StoreFileContent, std::string> load_store_file(const std::filesystem::path& path,
                                                             const StoreShape& shape) {
  StoreFileContent out;
  auto fd = open_regular(path, out.st);
  if (!fd) return std::unexpected(fd.error());
  const auto size = static_cast<std::uint64_t>(out.st.st_size);
  if (size > kMaxSalvageBytes) {
    ::close(*fd);
    out.unread = true;
    return out;
  }
  if (size <= kMaxStoreBytes) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(*fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int e = errno;
        ::close(*fd);
        return std::unexpected(fmt::format("cannot read {}: {}", path.string(), std::strerror(e)));
      }
      if (n == 0) break;
      out.text.append(buf, static_cast<std::size_t>(n));
      if (out.text.size() > kMaxStoreBytes) break;  // it grew while it was read
    }
    if (out.text.size() <= kMaxStoreBytes) {
      ::close(*fd);
      auto parsed = parse_store_text(out.text);
      if (!parsed) {
        out.why = parsed.error();
        return out;
      }
      out.dropped = trim_to_shape(*parsed, shape);
      out.data = std::move(*parsed);
      return out;
    }
    out.text.clear();
    if (::lseek(*fd, 0, SEEK_SET) != 0) {
      ::close(*fd);
      return std::unexpected(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    }
  }
  std::FILE* f = ::fdopen(*fd, "rb");
  if (!f) {
    ::close(*fd);
    return std::unexpected(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  }
  SalvageReader reader(shape);
  (void)json::sax_parse(f, &reader);
  std::fclose(f);
  out.piecewise = true;
  if (reader.not_object) {
    out.why = "is not a JSON object";
    return out;
  }
  out.dropped = std::move(reader.dropped);
  for (auto& d : trim_to_shape(reader.result, shape)) out.dropped.push_back(std::move(d));
  if (reader.damaged) out.dropped.push_back("(what follows a damaged part)");
  // Nothing left out, yet too large to read whole: blank space, written anew.
  if (out.dropped.empty()) out.dropped.push_back("(blank space)");
  out.data = std::move(reader.result);
  return out;
}

// Moves a file aside whole, under the file's lock (no save of ours is between
// writing and renaming it); the new name, or nothing.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  auto aside = path;
  aside += ".unreadable-" + stamp_now();
  if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
  store_log()->warn("store {} cannot be moved aside: {}", path.string(), std::strerror(errno));
  return std::nullopt;
}

// What mkstemp makes of "<file>.tmp-XXXXXX": six letters or digits.
bool is_own_temporary(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

struct RepairHub {
  std::mutex mu;
  std::function<void(const StoreRepair&)> handler;
  std::vector<StoreRepair> waiting;
};

RepairHub& repair_hub() {
  static auto* h = new RepairHub();  // reports may come from threads that outlive statics
  return *h;
}

void report_repair(StoreRepair r) {
  auto& hub = repair_hub();
  std::function<void(const StoreRepair&)> handler;
  {
    std::lock_guard lock(hub.mu);
    if (!hub.handler) {
      hub.waiting.push_back(std::move(r));
      return;
    }
    handler = hub.handler;
  }
  handler(r);
}

}  // namespace

std::string store_busy_text(const std::filesystem::path& path, std::chrono::milliseconds waited) {
  return fmt::format("{} is in use by another process: its lock {}.lock was not released within {:g} s",
                     path.filename().string(), path.filename().string(), static_cast<double>(waited.count()) / 1000.0);
}

void report_store_repair(StoreRepair repair) { report_repair(std::move(repair)); }

void on_store_repair(std::function<void(const StoreRepair&)> handler) {
  auto& hub = repair_hub();
  std::vector<StoreRepair> waiting;
  {
    std::lock_guard lock(hub.mu);
    hub.handler = handler;
    if (handler) waiting = std::move(hub.waiting);
  }
  for (const auto& r : waiting) handler(r);
}

// Every writer of the file, in any instance, holds its lock from creating its
// temporary file until the rename: with the lock taken here, such a file is
// what a killed writer left. A lock held by someone else means a save is under
// way, and the clean-up waits for another start. A writer that could not use
// the lock file writes without it, so a young temporary file may still be in
// use: only those older than kStaleTemporaryAge go.
void JsonStoreFile::remove_stale_temporaries(const std::filesystem::path& path) {
  auto& file_lock = store_file_lock(path);
  if (!file_lock.try_lock()) return;
  std::lock_guard held(file_lock, std::adopt_lock);
  if (!file_lock.holds_file()) return;
  const std::string prefix = path.filename().string() + ".tmp-";
  const auto old_before = std::filesystem::file_time_type::clock::now() - kStaleTemporaryAge;
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_own_temporary(it->path().filename().string(), prefix)) continue;
    std::error_code kind_ec, time_ec;
    if (!std::filesystem::is_regular_file(it->symlink_status(kind_ec))) continue;
    const auto written = std::filesystem::last_write_time(it->path(), time_ec);
    if (time_ec || written > old_before) continue;
    std::error_code rm_ec;
    if (std::filesystem::remove(it->path(), rm_ec)) ++removed;
  }
  if (removed > 0)
    store_log()->info("store {}: removed {} temporary file(s) of interrupted saves", path.string(), removed);
}

// ---------------------------------------------------------------- file lock

void StoreFileLock::note_unusable(const std::string& why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (warned_) return;
  warned_ = true;
  store_log()->warn("store lock {} cannot be used ({}); saves go on without protection against another instance",
                    lock_path_.string(), why);
}

bool StoreFileLock::try_lock_for(std::chrono::milliseconds wait) {
  return try_lock_until(std::chrono::steady_clock::now() + wait);
}

bool StoreFileLock::try_lock_until(std::chrono::steady_clock::time_point deadline) {
  if (!mu_.try_lock_until(deadline)) return false;
  if (depth_++ > 0) return true;
  std::error_code ec;
  if (lock_path_.has_parent_path()) std::filesystem::create_directories(lock_path_.parent_path(), ec);
  // Not followed, not a pipe to wait on, and ours: a lock file another user
  // owns could be held by that user for ever.
  fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd_ < 0) {
    note_unusable(std::strerror(errno));
    return true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    note_unusable("not a regular file");
    return true;
  }
  if (st.st_uid != ::geteuid()) {
    note_unusable(fmt::format("owned by user {}", st.st_uid));
    return true;
  }
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      note_unusable(std::strerror(errno));
      return true;
    }
    // flock has no time limit of its own: asked again until the deadline.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd_);
      fd_ = -1;
      --depth_;
      mu_.unlock();
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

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

JsonStoreFile::JsonStoreFile(std::filesystem::path path, StoreShape shape)
    : path_(std::move(path)), shape_(std::move(shape)), file_lock_(store_file_lock(path_)) {}

namespace {

std::expected<std::filesystem::path, std::string> keep_copy(const std::filesystem::path& path, std::string_view content,
                                                            bool* made) {
  if (made) *made = false;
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
  if (made) *made = true;
  return copy;
}

}  // namespace

std::expected<std::filesystem::path, std::string> keep_unreadable_copy(const std::filesystem::path& path,
                                                                       std::string_view content, bool* made) {
  return keep_copy(path, content, made);
}

bool JsonStoreFile::finish_repair_locked() const {
  if (!repair_due_) return true;
  std::filesystem::path copy;
  bool made = true;
  if (repair_whole_) {
    auto aside = move_aside(path_);
    if (!aside) return false;
    copy = *aside;
    // The file is gone until the kept part is written: nothing to re-read.
    seen_ = {};
  } else {
    auto kept = keep_copy(path_, original_, &made);
    if (!kept) {
      store_log()->warn("store {}: no copy could be kept, so nothing is left out yet: {}", path_.string(),
                        kept.error());
      return false;
    }
    copy = *kept;
  }
  std::string dropped;
  for (const auto& d : *repair_due_) dropped += (dropped.empty() ? "" : ", ") + d;
  store_log()->warn("store {} held more than its saves may write; left out {}; the whole file is kept in {}",
                    path_.string(), dropped, copy.string());
  std::string text = data_.dump(2, ' ', false, json::error_handler_t::replace);
  if (auto w = write_file_atomic(path_, text); w) {
    struct stat st {};
    seen_ = ::stat(path_.c_str(), &st) == 0 ? id_of(st) : FileId{};
    original_ = std::move(text);
    original_kept_.reset();
  } else {
    // What was kept stays in memory: the next save writes it.
    store_log()->warn("store {}: the part kept is not written yet: {}", path_.string(), w.error());
  }
  StoreRepair r{path_, copy, std::move(*repair_due_)};
  repair_due_.reset();
  if (made) report_repair(std::move(r));
  return true;
}

void JsonStoreFile::apply_locked(StoreFileContent&& content, bool file_locked) const {
  seen_ = id_of(content.st);
  original_kept_.reset();
  repair_due_.reset();
  if (content.unread || (content.piecewise && !content.data)) {
    // Never read, or too large to copy and holding no object: the content
    // stays as it was, and the file goes aside whole before anything is
    // written over it.
    original_.clear();
    repair_due_ = std::vector<std::string>{"(the whole file)"};
    repair_whole_ = true;
    if (file_locked) (void)finish_repair_locked();
    return;
  }
  original_ = std::move(content.text);
  if (content.data) {
    data_ = std::move(*content.data);
    if (!content.dropped.empty()) {
      repair_due_ = std::move(content.dropped);
      repair_whole_ = content.piecewise;
      if (file_locked) (void)finish_repair_locked();
    }
    return;
  }
  if (original_.empty()) return;
  store_log()->warn("store {} {}; keeping what it held before", path_.string(), content.why);
  // The next save writes over it: its bytes are kept first.
  auto copy = keep_unreadable_copy(path_, original_);
  original_kept_ = copy;
  if (!copy) store_log()->warn("store {}: no copy could be kept: {}", path_.string(), copy.error());
}

std::expected<std::shared_ptr<JsonStoreFile>, std::string> JsonStoreFile::open(const std::filesystem::path& path,
                                                                               const StoreShape& shape) {
  const auto key = path.lexically_normal().string();
  {
    std::lock_guard lock(registry_mu());
    if (auto it = registry().find(key); it != registry().end()) return it->second;
  }
  // Read without the registry's lock, and without waiting for the file's: a
  // repair that needs the file's lock is finished at the next save when the
  // lock is not free now.
  remove_stale_temporaries(path);
  auto store = std::make_shared<JsonStoreFile>(path, shape);
  {
    const bool file_locked = store->file_lock_.try_lock();
    struct Release {
      StoreFileLock* lock;
      ~Release() {
        if (lock) lock->unlock();
      }
    } release{file_locked ? &store->file_lock_ : nullptr};
    std::lock_guard held(store->mu_);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      auto content = load_store_file(path, shape);
      if (!content) return std::unexpected(content.error());
      if (!content->data && !content->piecewise && !content->unread && !content->text.empty()) {
        auto copy = keep_unreadable_copy(path, content->text);
        if (!copy)
          return std::unexpected(
              fmt::format("store {} {} and no copy could be kept: {}", path.string(), content->why, copy.error()));
        store_log()->warn("store {} {}; kept a copy in {} and started empty", path.string(), content->why,
                          copy->string());
        store->seen_ = id_of(content->st);
      } else {
        store->apply_locked(std::move(*content), file_locked);
      }
    } else if (errno != ENOENT) {
      return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
  }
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
      repair_due_.reset();
    }
    return;
  }
  if (id_of(st) == seen_) {
    if (file_locked && repair_due_) (void)finish_repair_locked();
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a device put in its place is never opened: what the store held
    // stays, and the next save puts a file there again.
    store_log()->warn("store {} is not a regular file; keeping what it held before", path_.string());
    seen_ = id_of(st);
    return;
  }
  auto content = load_store_file(path_, shape_);
  if (!content) {
    store_log()->warn("store {}: {}", path_.string(), content.error());
    return;
  }
  apply_locked(std::move(*content), file_locked);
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
                                                       std::chrono::milliseconds wait) {
  // The file's lock for the whole read-modify-write: no other writer, of this
  // process or another, runs between the read and the rename.
  if (!file_lock_.try_lock_for(wait)) return std::unexpected(store_busy_text(path_, wait));
  std::lock_guard file_lock(file_lock_, std::adopt_lock);
  json next;
  {
    std::lock_guard lock(mu_);
    refresh_locked(true);
    // A file beyond its bounds that could not be set aside is never written over.
    if (repair_due_)
      return std::unexpected(fmt::format("{} cannot be set aside, so it is not written over", path_.string()));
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
  // A file that loaded within its bounds but leaves a save no room (a member
  // an older build or another program wrote) loses what is oversized or
  // unknown, kept whole beside it first, rather than refuse every save.
  std::optional<StoreRepair> repair;
  if (text.size() > shape_.max_bytes) {
    auto dropped = trim_to_shape(next, shape_, false);
    if (!dropped.empty() && (text = next.dump(2)).size() <= shape_.max_bytes) {
      bool made = false;
      auto copy = keep_original_copy(&made);
      if (!copy) return std::unexpected(fmt::format("{}: no copy could be kept: {}", path_.string(), copy.error()));
      store_log()->warn("store {} left no room for a save; left out {}; the whole file is kept in {}", path_.string(),
                        fmt::join(dropped, ", "), copy->string());
      if (made) repair = StoreRepair{path_, *copy, std::move(dropped)};
    }
  }
  if (text.size() > shape_.max_bytes)
    return std::unexpected(fmt::format("{} would grow to {} bytes, more than the {} it may hold",
                                       path_.filename().string(), text.size(), shape_.max_bytes));
  if (auto r = write_file_atomic(path_, text); !r) return r;
  if (repair) report_repair(std::move(*repair));
  std::lock_guard lock(mu_);
  data_ = std::move(next);
  struct stat st {};
  seen_ = ::stat(path_.c_str(), &st) == 0 ? id_of(st) : FileId{};
  original_ = std::move(text);
  original_kept_.reset();
  return {};
}

std::expected<std::filesystem::path, std::string> JsonStoreFile::keep_original_copy(bool* made) const {
  if (made) *made = false;
  std::lock_guard lock(mu_);
  if (original_kept_) return *original_kept_;
  std::string content = original_.empty() ? data_.dump(2) : original_;
  original_kept_ = keep_copy(path_, content, made);
  return *original_kept_;
}

}  // namespace velmora
