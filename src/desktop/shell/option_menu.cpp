#include "desktop/shell/option_menu.hpp"

#include <gtk/gtk.h>

namespace velmora::shell {

namespace {

constexpr const char* kOpenMenuKey = "velmora-option-menu";
constexpr const char* kItemIndexKey = "velmora-option-index";

// One open list: the page's options and the menu that shows them. It lives as
// long as the menu (its data) does.
struct OpenMenu {
  WebKitOptionMenu* options = nullptr;
  gulong close_handler = 0;
  // The page was told the list closed (or closed it itself): nothing more goes to it.
  bool closed = false;

  ~OpenMenu() {
    if (close_handler) g_signal_handler_disconnect(options, close_handler);
    g_object_unref(options);
  }
};

OpenMenu* open_menu_of(GtkWidget* menu) {
  return static_cast<OpenMenu*>(g_object_get_data(G_OBJECT(menu), kOpenMenuKey));
}

void on_item_activate(GtkMenuItem* item, gpointer menu) {
  OpenMenu* m = open_menu_of(GTK_WIDGET(menu));
  if (!m || m->closed) return;
  webkit_option_menu_activate_item(m->options, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kItemIndexKey)));
}

// The menu closes on a choice, a press outside it, Escape or a broken grab.
// The toolkit deactivates it before it activates the chosen item, so the page
// hears of the close (and the menu goes) once this turn of the loop is over.
gboolean finish_menu(gpointer data) {
  auto* menu = static_cast<GtkWidget*>(data);
  if (OpenMenu* m = open_menu_of(menu); m && !m->closed) {
    m->closed = true;
    webkit_option_menu_close(m->options);
  }
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

void on_menu_deactivate(GtkMenuShell* menu, gpointer) { g_idle_add(finish_menu, g_object_ref(menu)); }

// The page closes the list itself (the element went, the page changed).
void on_options_close(WebKitOptionMenu*, gpointer menu) {
  OpenMenu* m = open_menu_of(GTK_WIDGET(menu));
  if (!m || m->closed) return;
  m->closed = true;
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
}

GtkWidget* menu_item(WebKitOptionMenuItem* option, guint index, GtkWidget* menu, GtkWidget** selected) {
  const char* label = webkit_option_menu_item_get_label(option);
  if (webkit_option_menu_item_is_group_label(option)) {
    GtkWidget* heading = gtk_menu_item_new_with_label(label ? label : "");
    gtk_widget_set_sensitive(heading, FALSE);
    return heading;
  }
  GtkWidget* item = gtk_check_menu_item_new_with_label(label ? label : "");
  gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
  if (webkit_option_menu_item_is_selected(option)) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
    *selected = item;
  }
  if (webkit_option_menu_item_is_group_child(option)) gtk_widget_set_margin_start(gtk_bin_get_child(GTK_BIN(item)), 12);
  if (const char* tip = webkit_option_menu_item_get_tooltip(option); tip && *tip)
    gtk_widget_set_tooltip_text(item, tip);
  gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option));
  g_object_set_data(G_OBJECT(item), kItemIndexKey, GUINT_TO_POINTER(index));
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), menu);
  return item;
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event, GdkRectangle* rect,
                             gpointer) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !rect) return FALSE;  // the engine's own list then

  GtkWidget* menu = gtk_menu_new();
  auto* m = new OpenMenu{static_cast<WebKitOptionMenu*>(g_object_ref(options))};
  g_object_set_data_full(G_OBJECT(menu), kOpenMenuKey, m, [](gpointer p) { delete static_cast<OpenMenu*>(p); });
  m->close_handler = g_signal_connect(options, "close", G_CALLBACK(on_options_close), menu);

  GtkWidget* selected = nullptr;
  const guint n = webkit_option_menu_get_n_items(options);
  for (guint i = 0; i < n; ++i)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(webkit_option_menu_get_item(options, i), i, menu, &selected));
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), nullptr);
  // Stacked with the view's window, and gone with it.
  gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);

  // The control's rectangle in its window; at least as wide as the control.
  GdkRectangle at = *rect;
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    at.x += a.x;
    at.y += a.y;
  }
  gtk_widget_set_size_request(menu, at.width, -1);
  g_object_set(menu, "anchor-hints", GDK_ANCHOR_FLIP_Y | GDK_ANCHOR_SLIDE | GDK_ANCHOR_RESIZE, "menu-type-hint",
               GDK_WINDOW_TYPE_HINT_COMBO, nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
  if (!gtk_widget_get_visible(menu)) {
    // No grab to be had (another program holds the pointer): the control closes again at once.
    m->closed = true;
    webkit_option_menu_close(options);
    gtk_widget_destroy(menu);
    return TRUE;
  }
  // The keys start from the current choice, which the menu scrolls into view.
  if (selected) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), selected);
  return TRUE;
}

}  // namespace

void open_option_menus_as_menus(WebKitWebView* view) {
  g_signal_connect(view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
}

}  // namespace velmora::shell
