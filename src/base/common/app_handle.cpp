/*
 * Falls back to separate emit calls, so an empty batch sends nothing.
 */
#include "base/common/app_handle.hpp"

#include "base/common/view_event.hpp"

namespace velmora {

void AppHandle::emit_all(const std::vector<ViewEvent>& events) {
  for (const auto& e : events) emit(e.event, e.payload);
}

}  // namespace velmora
