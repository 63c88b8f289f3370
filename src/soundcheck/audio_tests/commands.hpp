#pragma once
// The audio tests' commands as the dispatcher calls them: the test sound and
// the preview hold, the microphone and echo tests, the first-run test, and the
// device warnings, the input probe and call detection.
#include "base/common/command_entry.hpp"

#include <vector>

namespace velmora::audio_tests {

std::vector<CommandEntry> audio_tests_commands();

}  // namespace velmora::audio_tests
