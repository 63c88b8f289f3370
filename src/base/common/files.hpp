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

}  // namespace velmora
