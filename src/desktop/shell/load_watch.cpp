// A window's page: loads asked for, held for the first view's page, watched,
// and loaded again when the web engine lost them.
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>

#include "desktop/shell/window_internal.hpp"

namespace velmora::shell {

void Window::load_url(const std::string& url) {
  pending_url_.clear();
  request_load(url);
}

void Window::request_load(const std::string& url) {
  page_losses_ = 0;
  ask_load(url);
}

// Our views share the first view's web process. A page of another view that
// loads while the first view's own load has not reached that process yet can
// be dropped after it finished (its address goes back to none and it runs no
// script): seen under load when the first view's load started a second or
// more after the other page had come, at the application's start and when
// every page loads again after their web process went away. Such a page
// waits until the first view's page has committed.
void Window::ask_load(const std::string& url) {
  if (!web_view_) return;
  page_loaded_ = false;
  load_failed_ = false;
  requested_url_ = url;
  page_url_ = url;
  if (shell_->impl().holds_load(*this)) {
    load_held_ = true;
    return;
  }
  start_load();
}

void Window::start_load() {
  load_held_ = false;
  page_committed_ = false;
  process_end_.clear();
  ++load_serial_;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view_), requested_url_.c_str());
  watch_load(load_serial_, 0);
}

bool Shell::Impl::holds_load(const Window& w) {
  if (w.config().remote || !first_view || w.web_view_ == first_view) return false;
  const Window* first = window_of_view(first_view);
  return first && !first->page_committed_ && webkit_web_view_is_loading(first_view);
}

void Shell::Impl::start_held_loads() {
  if (!alive || exiting) return;  // the windows are going
  for (auto& [label, w] : windows)
    if (w->load_held_ && w->web_view_ && !holds_load(*w)) w->start_load();
}

namespace {

// A load to look at again later, from the main loop: it holds the view
// weakly, so a window closed meanwhile is not touched.
struct LoadCheck {
  GWeakRef view;
  unsigned serial = 0;
  int round = 0;
};

LoadCheck* new_load_check(void* view, unsigned serial, int round) {
  auto* c = new LoadCheck{};
  g_weak_ref_init(&c->view, view);
  c->serial = serial;
  c->round = round;
  return c;
}

void free_load_check(gpointer data) {
  auto* c = static_cast<LoadCheck*>(data);
  g_weak_ref_clear(&c->view);
  delete c;
}

}  // namespace

// The web process our pages share can go away under them: a crash or the
// memory limit ("web-process-terminated"), or the network process has it
// ended, of which WebKit tells no client. The web engine then loads again
// only the views that are visible, and only after an end it was not told of;
// the other views are left with no page, no address and nothing loading,
// before their load started, after it was committed or long after it
// finished (their scripts answer "Unsupported result type"). Every sign of
// that (the signal, the address going to none) has the shell look for lost
// pages. This watch looks besides at a load that has neither come nor
// failed, after 2, 4, 8 s and then every 16 s until its page comes, for a
// drop that changed no address: one under way, or still waiting for the web
// process with its address, is left alone; one with no address and nothing
// loading is a lost page like the others.
void Window::watch_load(unsigned serial, int round) {
  if (!web_view_) return;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 2000u << std::min(round, 3),
      [](gpointer data) -> gboolean {
        auto* c = static_cast<LoadCheck*>(data);
        gpointer view = g_weak_ref_get(&c->view);
        if (!view) return G_SOURCE_REMOVE;
        auto* w = static_cast<Window*>(g_object_get_data(G_OBJECT(view), kWindowKey));
        if (w) {
          const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
          spdlog::debug("window \"{}\": load watch round {}: asked \"{}\", address \"{}\", loading {}, loaded {}",
                        w->label(), c->round, w->requested_url_, u ? u : "none",
                        webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)), w->page_loaded_);
        }
        // Another load started since (a page lost is loaded again with a
        // watch of its own), or this one is over.
        if (w && w->load_serial_ == c->serial && !w->requested_url_.empty()) {
          if (w->page_lost()) w->shell_->impl().look_for_lost_pages();
          w->watch_load(c->serial, c->round + 1);
        }
        g_object_unref(view);
        return G_SOURCE_REMOVE;
      },
      new_load_check(web_view_, serial, round), free_load_check);
}

bool Window::page_lost() const {
  if (!web_view_ || load_held_ || page_url_.empty() || load_failed_ || !pending_url_.empty()) return false;
  auto* view = WEBKIT_WEB_VIEW(web_view_);
  const char* uri = webkit_web_view_get_uri(view);
  return !(uri && *uri) && !webkit_web_view_is_loading(view);
}

void Shell::Impl::look_for_lost_pages() {
  // Not from inside the web engine's own handling of the ended process, which
  // still loads a visible view again after it, and only once every view has
  // heard of the end: the main loop's next turn sees what it left.
  if (lost_page_look_queued) return;
  lost_page_look_queued = true;
  struct Look {
    std::weak_ptr<int> alive;  // the shell's
    Shell::Impl* impl;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* look = static_cast<Look*>(data);
        if (!look->alive.expired()) look->impl->load_lost_pages();
        return G_SOURCE_REMOVE;
      },
      new Look{alive, this}, [](gpointer data) { delete static_cast<Look*>(data); });
}

void Shell::Impl::load_lost_pages() {
  lost_page_look_queued = false;
  // The first view's page first: the others wait for it (ask_load). One the
  // web engine loads again itself counts as under way.
  Window* first = window_of_view(first_view);
  if (first && first->page_lost()) first->load_lost_page();
  for (auto& [label, w] : windows)
    if (w.get() != first && w->page_lost()) w->load_lost_page();
  start_held_loads();
}

// A page lost again and again before it came (one that takes its web process
// down as it loads) is given up, so that it does not start web processes for
// ever.
void Window::load_lost_page() {
  constexpr int kLossesInARow = 5;
  const std::string cause = process_end_.empty() ? "its web process went away" : process_end_;
  process_end_.clear();
  if (page_losses_ > kLossesInARow) return;  // given up already
  if (++page_losses_ > kLossesInARow) {
    spdlog::error("window \"{}\": its page {} was lost ({}) {} times before it came; left blank", label(), page_url_,
                  cause, page_losses_);
    requested_url_.clear();
    return;
  }
  spdlog::warn("window \"{}\": its page {} was lost ({}); loading it again", label(), page_url_, cause);
  ask_load(page_url_);
}

std::string Window::current_uri() const {
  if (!web_view_) return "";
  const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(web_view_));
  return u ? u : "";
}
void Window::load_page(const std::string& query) {
  if (pending_url_.empty() || !web_view_) return;
  const std::string url = query.empty() ? pending_url_ : pending_url_ + "?" + query;
  pending_url_.clear();
  request_load(url);
}

}  // namespace velmora::shell
