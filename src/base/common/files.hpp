#pragma once
// Whole-file reads and atomic writes for the files the application owns.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// Reads the whole file; the error text names the path.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes through a temporary file in the same folder, flushed and renamed over the
// target, so a reader sees the old or the new content and never a torn one.
// The file gets `mode` (0600 by default: these files hold tokens); missing parent
// folders are created.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                                   unsigned mode = 0600);

// Makes a folder private to the user: creates it (and its parents) when
// missing, then gives it and every folder inside it mode 0700 and every file
// inside it 0600. Links are left as they are and not followed.
std::expected<void, std::string> make_private_tree(const std::filesystem::path& folder);

}  // namespace velmora
