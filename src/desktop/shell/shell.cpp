#include "desktop/shell/shell.hpp"

#include "base/common/files.hpp"
#include "base/common/paths.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "desktop/shell/shell_impl.hpp"

namespace velmora::shell {

// ---------------------------------------------------------------- helpers

Shell& shell_of(AppHandle& app) { return dynamic_cast<Shell&>(app); }

std::string base64_encode(std::span<const unsigned char> bytes) {
  gchar* s = g_base64_encode(bytes.data(), bytes.size());
  std::string out(s ? s : "");
  g_free(s);
  return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  for (char c : text) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  }
  std::string copy(text);
  gsize n = 0;
  guchar* d = g_base64_decode(copy.c_str(), &n);
  std::vector<unsigned char> out(d, d + n);
  g_free(d);
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

bool is_app_origin(std::string_view uri, std::string_view dev_url) {
  const std::string own = std::string(kPageOrigin) + "/";
  if (uri.substr(0, own.size()) == own) return true;
  if (!dev_url.empty()) {
    std::string dev = std::string(dev_url);
    if (!dev.ends_with("/")) dev += "/";
    if (uri.substr(0, dev.size()) == dev) return true;
  }
  return false;
}

void Reply::ok_bytes(std::span<const unsigned char> bytes) {
  if (done_.exchange(true)) return;
  deliver(true, base64_encode(bytes), true);
}

// ---------------------------------------------------------------- replies to a page

namespace {

std::string wire(bool ok, const std::string& payload, bool binary) {
  // {"ok":..,"v":..} or {"ok":true,"b":"base64"}; the payload is already JSON.
  std::string s = ok ? "{\"ok\":true," : "{\"ok\":false,";
  if (binary) {
    s += "\"b\":\"" + payload + "\"}";
  } else {
    s += "\"v\":" + payload + "}";
  }
  return s;
}

gboolean run_posted(gpointer data);

// Queues fn on the default main context. Needs nothing of the shell, so a reply
// that outlives its shell (a command answered late on the blocking pool) still
// settles the page's promise or drops its references on the main thread.
void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

class PageReply final : public Reply {
 public:
  PageReply(Shell* shell, WebKitScriptMessageReply* reply)
      : main_thread_(shell->main_thread_id()), reply_(webkit_script_message_reply_ref(reply)) {}
  ~PageReply() override {
    // A reply dropped without an answer still settles the page's promise.
    if (!answered()) err_text("the command was dropped without an answer");
    release();
  }

 protected:
  void deliver(bool ok, std::string payload, bool binary) override {
    std::string text = wire(ok, payload, binary);
    WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply_);
    auto send = [r, text = std::move(text)] {
      answer_page(r, text);
      webkit_script_message_reply_unref(r);
    };
    if (std::this_thread::get_id() == main_thread_) send();
    else post_to_main(std::move(send));
  }

 private:
  void release() {
    WebKitScriptMessageReply* r = reply_;
    auto drop = [r] { webkit_script_message_reply_unref(r); };
    if (std::this_thread::get_id() == main_thread_) drop();
    else post_to_main(std::move(drop));
  }
  std::thread::id main_thread_;
  WebKitScriptMessageReply* reply_;
};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    spdlog::error("main-thread task failed: {}", e.what());
  } catch (...) {
    spdlog::error("main-thread task failed");
  }
  delete fn;
  return G_SOURCE_REMOVE;
}

}  // namespace

void answer_page(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

std::shared_ptr<Reply> make_page_reply(Shell* shell, WebKitScriptMessageReply* reply) {
  return std::make_shared<PageReply>(shell, reply);
}

// ---------------------------------------------------------------- Shell

bool has_render_node() {
  static const bool found = [] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
      if (e.path().filename().string().starts_with("renderD") && access(e.path().c_str(), R_OK | W_OK) == 0)
        return true;
    return false;
  }();
  return found;
}

Shell::Shell(AppConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->main_thread = std::this_thread::get_id();
  impl_->pages = std::make_unique<PageTable>(config_.pages);
  // Without a graphics card the web engine would paint the layers of a
  // composited view through Mesa's software GL, about twice what painting them
  // on the processor costs (bench/shell/FIGURES.md). Views are composited here
  // only while they must be (transparent windows under a compositing
  // manager). Set before the first web process starts, which inherits it; a
  // value the user set is kept.
  if (!has_render_node()) setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

Shell::~Shell() {
  // Work holding the shell ends first; it may still need the main loop for that.
  auto& holds = *impl_->holds;
  {
    std::lock_guard lock(holds.mu);
    holds.closing = true;
  }
  // From here on nothing reaches the owner's handlers (the owner may be half
  // gone already): a page's command is refused, window and run events go nowhere.
  invoke_handler = nullptr;
  on_window_event = nullptr;
  on_run_event = nullptr;
  on_second_instance = nullptr;
  on_shortcut = nullptr;
  setup = nullptr;
  for (;;) {
    {
      std::lock_guard lock(holds.mu);
      if (holds.held == 0) break;
    }
    g_main_context_iteration(nullptr, TRUE);  // the last release wakes it
  }
  impl_->alive.reset();
  for (auto& [label, w] : impl_->windows) {
    if (w->gtk_window_) {
      GtkWidget* widget = GTK_WIDGET(w->gtk_window_);
      w->gtk_window_ = nullptr;
      g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, w.get());
      gtk_widget_destroy(widget);
    }
  }
  impl_->windows.clear();
  impl_->shutdown_services();
  if (impl_->context) {
    g_object_unref(impl_->context);
    make_web_data_private();
  }
}

void Shell::make_web_data_private() {
  if (!impl_->context) return;
  for (const auto& dir : {config_.webview_data_dir, config_.webview_cache_dir})
    if (!dir.empty() && std::filesystem::exists(dir))
      if (auto r = make_private_tree(dir); !r) spdlog::warn("web view data: {}", r.error());
}

Shell::Hold::~Hold() {
  if (!count_) return;
  std::lock_guard lock(count_->mu);
  if (--count_->held == 0 && count_->closing) g_main_context_wakeup(nullptr);
}

std::optional<Shell::Hold> Shell::hold() {
  auto& holds = impl_->holds;
  std::lock_guard lock(holds->mu);
  if (holds->closing) return std::nullopt;
  ++holds->held;
  return Hold(holds);
}

bool Shell::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

std::thread::id Shell::main_thread_id() const { return impl_->main_thread; }

void Shell::run_on_main(std::function<void()> fn) {
  fn = [alive = std::weak_ptr<int>(impl_->alive), fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
  if (on_main_thread()) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                               nullptr);
    return;
  }
  // From any other thread the closure is always queued: invoking would run it
  // right here whenever no thread owns the main context (before the loop starts,
  // or while a test pumps it), and GTK must only ever be touched on the main thread.
  post_to_main(std::move(fn));
}

bool Shell::init_gtk() {
  impl_->main_thread = std::this_thread::get_id();
  if (impl_->gtk_ready) return true;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  impl_->gtk_ready = true;
  return true;
}

Window* Shell::window(std::string_view label) {
  auto it = impl_->windows.find(std::string(label));
  return it == impl_->windows.end() ? nullptr : it->second.get();
}

std::vector<Window*> Shell::windows() {
  std::vector<Window*> out;
  for (auto& l : impl_->order) {
    if (auto* w = window(l)) out.push_back(w);
  }
  return out;
}

// ---------------------------------------------------------------- Impl

std::string Shell::Impl::dispatch_script(std::string_view event, const ojson& payload) {
  return "window.__VELMORA__&&window.__VELMORA__.__dispatch(" + json(std::string(event)).dump() + "," + payload.dump() +
         ");";
}

WebKitWebContext* Shell::Impl::web_context() {
  if (context) return context;
  const auto& c = self->config();
  WebKitWebsiteDataManager* dm = nullptr;
  if (!c.webview_data_dir.empty()) {
    // What the pages keep (their storage holds account data) is the user's alone.
    for (const auto& dir : {c.webview_data_dir, c.webview_cache_dir}) {
      if (dir.empty()) continue;
      if (auto r = make_private_tree(dir); !r) spdlog::warn("web view data: {}", r.error());
    }
    dm = webkit_website_data_manager_new(
        "base-data-directory", c.webview_data_dir.c_str(), "base-cache-directory",
        c.webview_cache_dir.empty() ? c.webview_data_dir.c_str() : c.webview_cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(dm);
    // The web engine's network process writes the pages' storage and caches
    // with the file mode its umask gives (0644 files, 0755 folders under the
    // usual 022). It inherits the umask it is started with, so it is started
    // here, under 077, and what it writes is private from the first byte; the
    // umask is the user's again at once, for everything else of this process
    // and the programs it starts (a file another thread makes in between comes
    // out private too, which does no harm).
    const mode_t before = umask(077);
    webkit_web_context_prefetch_dns(context, "localhost");  // asks the network process for something: it starts
    umask(before);
    g_object_unref(dm);
  } else {
    context = webkit_web_context_new();
  }
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kPageScheme);
  webkit_web_context_register_uri_scheme(context, kPageScheme, &Impl::serve_page, this, nullptr);
  return context;
}

void Shell::Impl::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Only the app's own windows read the app's pages.
  Window* owner = impl->window_of_view(view);
  if (!owner || owner->config().remote) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not an application window");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = impl->pages->serve(path ? path : "/");
  if (!page) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "page not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* body = new std::vector<unsigned char>(std::move(page->body));
  const auto size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(resp, page->media_type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", page->media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

Window* Shell::Impl::window_of_view(WebKitWebView* view) {
  if (!view) return nullptr;
  for (auto& [l, w] : windows) {
    if (w->web_view_ == view) return w.get();
  }
  return nullptr;
}

}  // namespace velmora::shell
