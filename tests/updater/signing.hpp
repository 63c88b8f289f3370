/*
 * Gives tests real signed packages by running the minisign program and writing archives to disk.
 * The steps hand data to each other as files: write_tar_gz leaves a package, SigningKey::make
 * leaves a key pair in a directory, and sign reads both and leaves a signature beside the package.
 * A key must therefore exist before anything is signed, and the minisign program must be
 * installed. When minisign fails, the test gets an exception.
 */
#pragma once
// Test helpers: minisign key pairs and signatures made with the minisign tool,
// and tar.gz packages written with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/common/spawn.hpp"

namespace velmora::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs a program with an argument vector, output discarded; answers its exit status.
inline int run_quiet(const std::vector<std::string>& args) {
  const auto pid =
      spawn_child(args, {.in = ChildStream::null(), .out = ChildStream::null(), .err = ChildStream::null()});
  if (!pid) return -1;
  const auto status = wait_child(*pid);
  // -1 covers a child that did not start, could not be waited for or died from a signal; exit
  // statuses run from 0 to 255, so the two cannot clash.
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

inline std::string to_base64(const std::string& bytes) {
  // The length includes the terminating NUL: 74 bytes need 100 characters plus one, so the buffer
  // is 101 and shrinks to 100 below. Empty input ends as an empty string.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A minisign key pair without a password, in `dir`.
struct SigningKey {
  std::filesystem::path pub;
  std::filesystem::path sec;

  static SigningKey make(const std::filesystem::path& dir, const std::string& name) {
    SigningKey k{dir / (name + ".pub"), dir / (name + ".key")};
    if (run_quiet({"minisign", "-G", "-W", "-f", "-p", k.pub.string(), "-s", k.sec.string()}) != 0)
      throw std::runtime_error("minisign -G failed");
    return k;
  }
  // The public key as the build carries it: base64 of the key file (152 characters).
  std::string pubkey_b64() const { return to_base64(slurp(pub)); }

  // Signs `file` and answers the signature file's text.
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment = "timestamp:1 file:pkg",
                   bool legacy = false) const {
    // The signature lies next to the file, so signing that file again, even with another key,
    // replaces it; the returned text is what lasts.
    std::filesystem::path sig = file.string() + ".minisig";
    std::vector<std::string> args{"minisign",    "-S", "-s",         sec.string(), "-m",
                                  file.string(), "-x", sig.string(), "-t",         trusted_comment};
    if (legacy) args.push_back("-l");
    if (run_quiet(args) != 0) throw std::runtime_error("minisign -S failed");
    return slurp(sig);
  }
};

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string name;
  std::string content;  // file content, or the link's target
  unsigned mode = 0755;
};

inline void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  // Filter and format have to be chosen before the archive is opened.
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write tar");
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, e.mode);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        // The tar header precedes the data and carries the size, so it must be set before the
        // header is written.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.content.c_str());
        break;
      case TarEntry::Hardlink:
        // A hard link is a regular file entry that names another path and brings no data.
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.content.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.kind == TarEntry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing writes the end of the archive and flushes gzip; before that the file is incomplete for
  // a reader.
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace velmora::test
