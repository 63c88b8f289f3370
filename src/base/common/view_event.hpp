#pragma once
// One event for the views, as several are handed over together
// (`AppHandle::emit_all`).
#include "base/common/json.hpp"

#include <string>

namespace velmora {

struct ViewEvent {
  std::string event;
  ojson payload;
};

}  // namespace velmora
