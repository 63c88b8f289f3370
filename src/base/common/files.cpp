/*
 * Reads whole files, replaces them atomically and closes folder trees to other users, reporting
 * failures as text. A write creates a temporary file, sets its mode, fills, flushes and closes it,
 * then renames it, in that order. A failure before the rename takes effect removes the temporary
 * file and leaves the target as it was.
 */
#include "base/common/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velmora {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
  std::ostringstream ss;
  // An empty file sets only the failbit of ss, which is not checked, so it reads as an empty
  // string.
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return ss.str();
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                                   unsigned mode) {
  std::error_code ec;
  // An error here is not reported by itself: mkstemp then fails for want of the folder and gives
  // the reason.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string tmpl = path.string() + ".tmp-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", tmpl, std::strerror(errno)));
  auto fail = [&](const char* what) {
    // Saved first, because close and unlink may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(err)));
  };
  if (::fchmod(fd, mode) != 0) return fail("set the mode of");
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    // write may take fewer bytes than asked, so the loop resumes after the part it took.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Without the flush, a crash could leave the target's name on a file whose content never reached
  // the disk.
  if (::fsync(fd) != 0) return fail("flush");
  // From here on fail is not used, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), std::strerror(err)));
  }
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), std::strerror(err)));
  }
  return {};
}

std::expected<void, std::string> make_private_tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected("cannot make " + folder.string() + " private: " + ec.message());
  std::string failed;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Describes the entry itself, so a link counts as neither folder nor regular file and is
    // skipped below.
    const auto st = it->symlink_status(ec);
    if (ec) break;
    fs::perms want;
    if (fs::is_directory(st)) want = fs::perms::owner_all;
    else if (fs::is_regular_file(st)) want = fs::perms::owner_read | fs::perms::owner_write;
    else continue;
    if (st.permissions() == want) continue;
    std::error_code pe;
    // A folder gets its mode before the next increment enters it. Errors go to pe, not ec, so the
    // walk carries on and the first one is reported at the end.
    fs::permissions(it->path(), want, fs::perm_options::replace | fs::perm_options::nofollow, pe);
    if (pe && failed.empty()) failed = it->path().string() + ": " + pe.message();
  }
  if (ec) return std::unexpected("cannot walk " + folder.string() + ": " + ec.message());
  if (!failed.empty()) return std::unexpected("cannot make private " + failed);
  return {};
}

}  // namespace velmora
