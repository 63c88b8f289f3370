/*
 * Unpacks a gzip-compressed tar package and puts the application it holds in place of the
 * installed one. install_package makes a staging folder beside the target, lets extract_package
 * fill it, picks one of the returned files, flushes it to disk and renames it over the target.
 * extract_package takes regular files and folders and walks to each by open folder descriptors
 * instead of whole paths. Signatures are not looked at here, so verification has to come before
 * install_package. default_install_target supplies the path to replace.
 */
#include "updater/package.hpp"

#include "base/common/paths.hpp"

#include <archive.h>
#include <fmt/format.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <algorithm>

namespace velmora::updater {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// A package path stays inside the folder when it is relative and has no ".."
// component. Checked by us as well as by libarchive's secure flags, so the
// refusal names the entry and happens before the entry is written.
bool stays_inside(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part(name.data() + start, (slash == std::string::npos ? name.size() : slash) - start);
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string errno_text(int err) { return std::strerror(err); }

std::string archive_error(archive* a) {
  const char* e = archive_error_string(a);
  // libarchive may have no message set, and a std::string cannot be built from a null pointer.
  return e ? e : "unknown error";
}

// Entry names come from the package: shown in error texts, bytes outside
// printable ASCII are escaped so the text stays valid for the views.
std::string printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f) out += static_cast<char>(c);
    else out += fmt::format("\\x{:02x}", c);
  }
  return out;
}

}  // namespace

namespace {

// Sole owner of a file descriptor, with -1 for none. Moving leaves -1 behind, so each descriptor
// is closed once.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      // Closes the descriptor held so far; open_folder relies on this to release each parent as it
      // steps down.
      if (fd >= 0) ::close(fd);
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Gives the parts that name something: "./bin//app" becomes "bin", "app", and "./" becomes an
// empty list.
std::vector<std::string> components(const std::string& name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Opens (creating when needed) the folder `parts` below `root`, never following
// a symbolic link on the way.
std::expected<Fd, std::string> open_folder(int root, const std::vector<std::string>& parts, std::size_t count) {
  // Works on a duplicate, because `cur` is closed at the first step down while the caller still
  // needs `root` for later entries. With a `count` of 0 the duplicate itself is the answer.
  Fd cur(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (cur.fd < 0) return std::unexpected(errno_text(errno));
  for (std::size_t i = 0; i < count; ++i) {
    // An existing name is accepted here because the openat below then fails unless it is a real
    // folder.
    if (::mkdirat(cur.fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
    Fd next(::openat(cur.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return std::unexpected(errno_text(errno));
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> extract_package(const fs::path& archive_path, const fs::path& dest) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return std::unexpected("out of memory");
  // Only gzip and tar are enabled, so archives in other formats end in an error.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected(std::string("the update package cannot be opened: ") + archive_error(in.get()));
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return std::unexpected("cannot unpack the update into " + dest.string() + ": " + errno_text(errno));

  // Entries are written below an open folder with openat and O_NOFOLLOW, and no
  // link is ever created, so nothing can be written outside `dest`.
  std::vector<fs::path> files;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so it is let through; other results end the
    // unpacking.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return std::unexpected(std::string("the update package is damaged: ") + archive_error(in.get()));

    const char* raw_name = archive_entry_pathname(entry);
    // An entry without a name becomes the empty string, which stays_inside refuses.
    std::string name = raw_name ? raw_name : "";
    if (!stays_inside(name))
      return std::unexpected("the update package has an entry outside its folder: " + printable(name));
    auto parts = components(name);
    // The archive's own top folder, often stored as "./", has no parts left and needs no work.
    if (parts.empty()) continue;

    auto type = archive_entry_filetype(entry);
    bool is_link = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
    // Links, devices and the like are passed over without an error; the next header read skips
    // their data.
    if (is_link || (type != AE_IFREG && type != AE_IFDIR)) continue;
    auto unpack_error = [&](const std::string& why) {
      return std::unexpected("the update package cannot be unpacked (" + printable(name) + "): " + why);
    };

    if (type == AE_IFDIR) {
      auto dir = open_folder(root.fd, parts, parts.size());
      if (!dir) return unpack_error(dir.error());
      continue;
    }
    auto parent = open_folder(root.fd, parts, parts.size() - 1);
    if (!parent) return unpack_error(parent.error());
    // Owner-only permissions, keeping the executable bit the package gives.
    mode_t mode = (archive_entry_perm(entry) & 0100) ? 0700 : 0600;
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first, so
    // `dest` should start out empty. Files written before a failure stay there for the caller to
    // remove.
    Fd file(::openat(parent->fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.fd < 0) return unpack_error(errno_text(errno));
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t end = 0;
    for (;;) {
      // Blocks carry their own offset, and a sparse file leaves gaps between them. Writing at that
      // offset keeps the gaps as holes that read as zeros.
      int rb = archive_read_data_block(in.get(), &buf, &size, &offset);
      if (rb == ARCHIVE_EOF) break;
      if (rb != ARCHIVE_OK)
        return std::unexpected(std::string("the update package is damaged: ") + archive_error(in.get()));
      const char* p = static_cast<const char*>(buf);
      size_t left = size;
      off_t at = offset;
      while (left > 0) {
        // pwrite may write less than asked, so the loop advances by `n` until the block is used
        // up.
        ssize_t n = ::pwrite(file.fd, p, left, at);
        if (n < 0) {
          if (errno == EINTR) continue;
          return unpack_error(errno_text(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
        at += n;
      }
      // Tracks how far the data reaches: if the last block ends at 4096 and the entry's size is
      // 10000, the file is extended to 10000 below.
      end = std::max<la_int64_t>(end, offset + static_cast<la_int64_t>(size));
    }
    // A sparse tail has no data block: give the file its full length.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end &&
        ::ftruncate(file.fd, archive_entry_size(entry)) != 0)
      return unpack_error(errno_text(errno));
    // Rebuilt from the cleaned parts, so the result is relative to `dest` and matches the path
    // really written.
    std::string rel;
    for (const auto& part : parts) rel += (rel.empty() ? "" : "/") + part;
    files.emplace_back(rel);
  }
  return files;
}

std::expected<void, std::string> install_package(const fs::path& archive_path, const fs::path& target) {
  fs::path folder = target.parent_path();
  // A bare file name such as "app" has no parent path; the current folder is meant then.
  if (folder.empty()) folder = ".";
  // Staging lies in the target's own folder so that the final rename stays on one filesystem;
  // rename cannot move a file across two. mkdtemp replaces the six X in place, hence the mutable
  // string.
  std::string tmpl = (folder / ".velmora-update-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    return std::unexpected("cannot write the update into " + folder.string() + ": " + errno_text(errno));
  fs::path staging = tmpl;
  // Removes the staging folder on each way out, including success, when the chosen file has
  // already been moved away. The error_code overload keeps the destructor from throwing when
  // removal fails.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{staging};

  auto files = extract_package(archive_path, staging);
  if (!files) return std::unexpected(files.error());

  const fs::path* chosen = nullptr;
  // The target's own name is looked for among all files before kExecutableName is tried, whatever
  // order the archive has. Within one name the first match wins, in any subfolder.
  for (const fs::path& name : {target.filename(), fs::path(kExecutableName)}) {
    for (const auto& f : *files)
      if (f.filename() == name) {
        chosen = &f;
        break;
      }
    if (chosen) break;
  }
  // A package with a single file needs no matching name.
  if (!chosen && files->size() == 1) chosen = &files->front();
  if (!chosen) return std::unexpected("the update package does not hold the application");

  fs::path fresh = staging / *chosen;
  // Complete the new file on disk before it takes the old one's place.
  int fd = ::open(fresh.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot open the unpacked update: " + errno_text(errno));
  // Extraction left the file at owner-only permissions, so it is opened up to 0755 here, before
  // other users can meet it under the target's name.
  bool ok = ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  // Saved at once because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (!ok) return std::unexpected("cannot prepare the unpacked update: " + errno_text(err));
  // rename swaps the name in one step: the path leads to the old file or the complete new one, and
  // a running process keeps the old file it has open.
  if (::rename(fresh.c_str(), target.c_str()) != 0)
    return std::unexpected("cannot replace " + target.string() + ": " + errno_text(errno));
  // Flushing the folder makes the rename itself last through a power loss. The new file is already
  // in place by now, so a failure here is not reported.
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// An APPIMAGE value that is unset or not absolute is ignored in favour of the running executable.
// An empty path means neither could be found, so callers have to test for it.
fs::path default_install_target() {
  // The AppImage runtime names the image file it runs from; replacing the
  // mounted executable inside it would change nothing.
  if (std::string image = env_or_empty("APPIMAGE"); !image.empty() && image.front() == '/') return image;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

}  // namespace velmora::updater
