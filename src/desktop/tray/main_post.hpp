#pragma once
// Hands a closure to the GTK main loop, always queued behind what was posted
// before it, even when the caller is the main thread itself: the tray's
// changes apply in posting order, and a command answers before its change runs.
#include <functional>

namespace velmora::tray {

void post_to_main(std::function<void()> fn);

}  // namespace velmora::tray
