#pragma once
// Inside of the shell: GTK and WebKit types stay in this folder.
#include "desktop/shell/shell.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::shell {

// The holds out on a shell (see Shell::hold).
struct Shell::HoldCount {
  std::mutex mu;
  int held = 0;
  bool closing = false;
};

// A reply handle that answers the page's pending promise.
std::shared_ptr<Reply> make_page_reply(Shell* shell, WebKitScriptMessageReply* reply, JSCContext* ctx);

struct Shell::Impl {
  Shell* self = nullptr;
  // Held while the shell lives. Closures it posts to the main loop watch it:
  // the loop is shared by every shell of the process (tests make many), and a
  // closure still queued when its shell goes must not run against it.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::thread::id main_thread;
  std::shared_ptr<HoldCount> holds = std::make_shared<HoldCount>();
  bool closing() const {
    std::lock_guard lock(holds->mu);
    return holds->closing;
  }
  bool gtk_ready = false;
  bool running = false;
  bool exiting = false;
  int exit_code = 0;
  std::unique_ptr<PageTable> pages;
  WebKitWebContext* context = nullptr;
  WebKitWebView* first_view = nullptr;  // later app views are related to it (one web process)
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::vector<std::string> order;

  // deep links
  std::mutex links_mu;
  std::vector<std::function<void(std::vector<std::string>)>> url_listeners;

  // single instance
  GDBusConnection* bus = nullptr;
  guint instance_object = 0;

  // global shortcuts
  struct Grab {
    std::string accelerator;
    unsigned keycode = 0;
    unsigned mods = 0;
    bool down = false;
  };
  std::vector<Grab> grabs;
  bool key_filter_installed = false;

  // stores
  std::mutex stores_mu;
  std::map<std::string, std::shared_ptr<KvStore>> stores;

  // `emit_all` deliveries the views have not run yet (shared with the
  // evaluations' callbacks, which may come after the shell is gone).
  std::shared_ptr<std::atomic<int>> deliveries_in_flight = std::make_shared<std::atomic<int>>(0);

  std::string dispatch_script(std::string_view event, const ojson& payload);
  void exit_requested(std::optional<int> code);
  WebKitWebContext* web_context();
  static void serve_page(WebKitURISchemeRequest* request, gpointer data);
  Window* window_of_view(WebKitWebView* view);
  std::expected<Window*, std::string> build_window(const WindowConfig& cfg);
  void handle_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply);
  void shutdown_services();
};

}  // namespace velmora::shell
