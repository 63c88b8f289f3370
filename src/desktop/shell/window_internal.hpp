#pragma once
// What the window's files share: the view's link back to its window, and the
// signals a window is connected to as it is built (window_signals.cpp).
#include "desktop/shell/shell_impl.hpp"

namespace velmora::shell {

// The window of a view, while both are there (build_window sets it, the
// window's destruction clears it).
inline constexpr const char* kWindowKey = "velmora-window";

inline GtkWindow* gw(const Window& w) { return w.gtk_window() ? GTK_WINDOW(w.gtk_window()) : nullptr; }

// The window's own signals (close, moves, focus, destruction) and its view's
// (navigation, permissions, loads, title).
void connect_window_signals(Window& w);
// The page's bridge messages, which the content manager receives for `w`.
void connect_bridge_messages(WebKitUserContentManager* ucm, Window& w);
// The transparent window's view drawn for the screen as it is, and again each
// time a compositing manager starts or quits.
void follow_transparency(GdkScreen* screen, WebKitWebView* view);

}  // namespace velmora::shell
