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

// Answers a page's message with `text` ({"ok": ..., "v" or "b": ...}), on the
// main thread. The text goes as the reply's error message, which the bridge
// script reads as the answer; no JavaScript value of ours goes to the web
// engine. The engine reads a value with the script context it has when the
// answer comes, and it replaces that context after 10 s without use: a value
// made in the context of the message (the only one at hand) is then read with
// another one, both hold its text, and the later context's end reads the text
// the earlier one's end freed (memcheck, tests/desktop/shell): the engine's
// heap in this process corrupted whenever a command answered more than 10 s
// after a quiet page asked.
void answer_page(WebKitScriptMessageReply* reply, const std::string& text);

// A reply handle that answers the page's pending promise.
std::shared_ptr<Reply> make_page_reply(Shell* shell, WebKitScriptMessageReply* reply);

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
  // Whether the load `w` asks for waits for the first view's page: while the
  // first view loads a page that has not committed, the pages of the views
  // related to it wait (see Window::ask_load).
  bool holds_load(const Window& w);
  // Starts the loads held for the first view's page, once they no longer wait.
  void start_held_loads();
  // Looks, from the main loop's next turn, for windows whose page was lost
  // (Window::page_lost), and loads each again, the first view's first. Asked
  // for by every sign of a loss: the view's web process ended, its address
  // went to none, or a load watch found the load gone.
  void look_for_lost_pages();
  bool lost_page_look_queued = false;
  void load_lost_pages();
  std::expected<Window*, std::string> build_window(const WindowConfig& cfg);
  // The window's web view inside `win`, in the web process it belongs to.
  WebKitWebView* make_view(const WindowConfig& cfg, GtkWidget* win, WebKitUserContentManager* ucm);
  void handle_message(Window* w, JSCValue* value, WebKitScriptMessageReply* reply);
  void shutdown_services();
};

}  // namespace velmora::shell
