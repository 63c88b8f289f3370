#pragma once
// The anchor page's table (web/bench/anchor), generated at build time; empty
// when the build had no front-end packages to build it with.
#include "desktop/shell/embedded_pages.hpp"

#include <span>
#include <vector>

namespace velmora::shell {

std::span<const EmbeddedFile> anchor_files();

// A table with the anchor page's files beside `app`'s (a file both have, such as
// the shared font, is taken once), sorted as a page table needs it.
std::vector<EmbeddedFile> with_anchor(std::span<const EmbeddedFile> app);

}  // namespace velmora::shell
