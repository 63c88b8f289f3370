// A build without the front end's packages has no anchor page.
#include "anchor/anchor_pages.hpp"

namespace velmora::shell {

std::span<const EmbeddedFile> anchor_files() { return {}; }

}  // namespace velmora::shell
