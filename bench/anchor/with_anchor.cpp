/*
 * Merges two embedded file tables by path: where both have one, `app`'s entry stays and the
 * anchor's is dropped.
 */
#include <algorithm>
#include <string_view>

#include "anchor/anchor_pages.hpp"

namespace velmora::shell {

std::vector<EmbeddedFile> with_anchor(std::span<const EmbeddedFile> app) {
  std::vector<EmbeddedFile> all(app.begin(), app.end());
  for (const auto& f : anchor_files())
    if (std::none_of(all.begin(), all.end(), [&](const EmbeddedFile& a) { return std::string_view(a.path) == f.path; }))
      all.push_back(f);
  // Appended anchor files sit last, so even a sorted `app` needs this.
  std::sort(all.begin(), all.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return std::string_view(a.path) < b.path; });
  return all;
}

}  // namespace velmora::shell
