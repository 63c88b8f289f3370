#pragma once
// The table of front-end files that travels inside the executable, and how a
// request path of the page scheme is answered from it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

struct EmbeddedFile {
  const char* path;           // absolute inside the front end: "/index.html"
  const char* media_type;     // decided when the table was generated
  const unsigned char* data;  // Brotli-compressed bytes
  std::size_t size;           // compressed length
  std::size_t plain_size;     // length after decompression
};

// The application's own table (generated from the front end at build time).
std::span<const EmbeddedFile> embedded_files();

struct ServedPage {
  std::string path;  // the table key that answered
  std::string media_type;
  std::vector<unsigned char> body;
};

class PageTable {
 public:
  explicit PageTable(std::span<const EmbeddedFile> files);

  // Exact lookup by key (leading "/").
  const EmbeddedFile* find(std::string_view key) const;

  // Answers a request path: the path, then path + ".html", then path +
  // "/index.html", then "/index.html". Decompresses into a fresh buffer each time.
  // Nothing when even the last fallback is missing or a stored entry is damaged.
  std::optional<ServedPage> serve(std::string_view request_path) const;

  std::size_t size() const { return files_.size(); }

 private:
  std::span<const EmbeddedFile> files_;  // sorted by path
};

// Decompresses one entry; nothing when the bytes are not valid Brotli.
std::optional<std::vector<unsigned char>> decompress(const EmbeddedFile& f);

}  // namespace velmora::shell
