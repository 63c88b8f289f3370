/*
 * Queues closures as one-shot GLib main-loop sources, each owning a heap copy that the destroy
 * notifier frees.
 */
#include "desktop/tray/main_post.hpp"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <exception>

namespace velmora::tray {

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // An exception must not unwind through GLib's C frames, so it ends here as a log line.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          spdlog::error("tray change failed: {}", e.what());
        } catch (...) {
          spdlog::error("tray change failed");
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmora::tray
