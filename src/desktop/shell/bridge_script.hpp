#pragma once
// The page side of the command bridge, injected at document start.
#include <string>
#include <string_view>

namespace velmora::shell {

// The script for one window: its label and the accepted development origin
// (empty when the pages come only from the page scheme).
std::string bridge_script(std::string_view label, std::string_view dev_origin);

}  // namespace velmora::shell
