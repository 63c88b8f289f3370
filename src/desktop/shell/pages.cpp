/*
 * Answers requests for pages from a table of Brotli-packed files. PageTable::serve turns a request
 * path into candidate keys, find looks each one up by binary search, and decompress unpacks the
 * first hit into a buffer of its own. The table keeps only a span, so the array behind it must
 * outlive it.
 */
#include "desktop/shell/embedded_pages.hpp"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace velmora::shell {

PageTable::PageTable(std::span<const EmbeddedFile> files) : files_(files) {}

const EmbeddedFile* PageTable::find(std::string_view key) const {
  // The generator writes the table sorted by path.
  auto it = std::lower_bound(files_.begin(), files_.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return std::string_view(f.path) < k; });
  if (it != files_.end() && std::string_view(it->path) == key) return &*it;
  return nullptr;
}

std::optional<std::vector<unsigned char>> decompress(const EmbeddedFile& f) {
  std::vector<unsigned char> out(f.plain_size);
  size_t decoded = out.size();
  if (f.plain_size == 0) {
    // An empty file still has a valid (tiny) stream; decode into a scratch byte.
    unsigned char scratch = 0;
    size_t n = 0;
    if (BrotliDecoderDecompress(f.size, f.data, &n, &scratch) != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  // plain_size must be the exact unpacked length: a longer stream does not fit the buffer and a
  // shorter one fails the comparison.
  if (BrotliDecoderDecompress(f.size, f.data, &decoded, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != f.plain_size)
    return std::nullopt;
  return out;
}

std::optional<ServedPage> PageTable::serve(std::string_view request_path) const {
  std::string_view p = request_path;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  std::string base(p);
  if (base.empty()) base = "index.html";
  // For "/about" the keys are "/about", "/about.html", "/about/index.html" and at last
  // "/index.html", so an unknown path gets the start page.
  const std::string candidates[] = {"/" + base, "/" + base + ".html", "/" + base + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    const EmbeddedFile* f = find(c);
    if (!f) {
      spdlog::debug("page {} not in the table", c);
      continue;
    }
    auto body = decompress(*f);
    if (!body) return std::nullopt;
    return ServedPage{c, f->media_type, std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace velmora::shell
