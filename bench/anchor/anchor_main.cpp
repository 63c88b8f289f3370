// The anchor program: what GTK and WebKitGTK with the same stack's smallest page
// cost here, for the process benchmark to set the application beside. It makes
// its windows as the application makes its own (one web context, the views
// related so they share one web process; the first window shown, transparent,
// undecorated and above the others, the rest hidden with their pages loaded),
// each showing the anchor page (web/bench/anchor) from an embedded table
// through a page scheme of its own. It prints
//   "setup: done"        once its windows exist and the main loop runs (the
//                        application logs the same words at the same point);
//   "painted: <label>"   when a shown window's page has rendered (the page sets
//                        its title then).
//
// usage: bench_anchor [--views N] [--show LABEL]...   (N from 1 to 6, default 6)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "anchor/anchor_pages.hpp"

namespace {

using velmora::shell::PageTable;

struct View {
  const char* label;
  int width, height;
};
// The application's windows and their sizes, the bar first.
constexpr View kViews[] = {{"main", 190, 101},   {"settings", 780, 640}, {"login", 420, 560},
                           {"agenda", 980, 680}, {"sala", 460, 640},     {"captions", 960, 170}};

PageTable& table() {
  static PageTable t(velmora::shell::anchor_files());
  return t;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = table().serve(path ? path : "/");
  if (!page) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  GBytes* bytes = g_bytes_new(page->body.data(), page->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->body.size()), page->media_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer label) {
  const char* t = webkit_web_view_get_title(view);
  if (t && std::string(t) == "Anchor ready" && gtk_widget_get_mapped(GTK_WIDGET(view))) {
    std::printf("painted: %s\n", static_cast<const char*>(label));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int views = 6;
  std::set<std::string> shown{"main"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--views" && i + 1 < argc) views = std::atoi(argv[++i]);
    else if (a == "--show" && i + 1 < argc) shown.insert(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--views N] [--show LABEL]...\n", argv[0]);
      return 2;
    }
  }
  if (views < 1 || views > 6 || table().size() == 0) {
    std::fprintf(stderr, "%s\n", table().size() == 0 ? "this build has no anchor page" : "--views takes 1 to 6");
    return 2;
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "anchor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              "anchor");
  webkit_web_context_register_uri_scheme(context, "anchor", serve, nullptr, nullptr);

  WebKitWebView* first = nullptr;
  for (int i = 0; i < views; ++i) {
    const View& v = kViews[i];
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "Anchor");
    gtk_window_set_default_size(GTK_WINDOW(win), v.width, v.height);
    WebKitWebView* view = first ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
                                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (!first) {
      first = view;
      // The bar's window: transparent, undecorated, above the others, no taskbar entry.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win)))
        gtk_widget_set_visual(win, visual);
      gtk_widget_set_app_paintable(win, TRUE);
      gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
      gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
      gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), const_cast<char*>(v.label));
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "anchor://app/anchor.html");
    if (shown.contains(v.label)) gtk_widget_show(win);
  }
  g_idle_add_once(
      [](gpointer) {
        std::printf("setup: done\n");
        std::fflush(stdout);
      },
      nullptr);
  gtk_main();
  return 0;
}
