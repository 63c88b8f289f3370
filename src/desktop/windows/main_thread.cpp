/*
 * Holds the process-wide stop flag that on_main's wait loop polls.
 */
#include "desktop/windows/main_thread.hpp"

namespace velmora::windows {

std::atomic<bool>& windows_stopping() {
  static std::atomic<bool> f{false};
  return f;
}

}  // namespace velmora::windows
