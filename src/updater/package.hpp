#pragma once
// Unpacking and installing a verified update package (a tar.gz holding the
// application's executable).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::updater {

// Unpacks the tar.gz at `archive` into `dest` (which must exist) and answers the
// regular files written, relative to `dest`. Entries are checked before anything
// is written: an absolute path or a ".." component refuses the whole package.
// Links, devices and pipes are skipped: the package needs only files and folders.
std::expected<std::vector<std::filesystem::path>, std::string> extract_package(const std::filesystem::path& archive,
                                                                               const std::filesystem::path& dest);

// Replaces `target` (the installed executable) by the executable inside the
// package. The package is unpacked into a private folder beside the target and
// the new file is renamed over the old one only once it is complete, so every
// failure leaves the installed application as it was.
// The package's file is the one named like the target, else the one named
// like the executable ("velmora-translate", in any folder), else its only file.
std::expected<void, std::string> install_package(const std::filesystem::path& archive,
                                                 const std::filesystem::path& target);

// The executable an update replaces: the AppImage the application runs from
// when there is one, else the running executable.
std::filesystem::path default_install_target();

}  // namespace velmora::updater
