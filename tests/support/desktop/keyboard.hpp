#pragma once
// Keys typed on the X server's keyboard into a window of this test program, as
// a user types them: the window takes the input focus, then the server sends
// the key's press and release to it through the toolkit and the web engine.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "desktop/shell/gui_support.hpp"
#include "support/eventually.hpp"

namespace velmora::test {

// Gives the window the keyboard focus; whether the toolkit says it has it.
inline bool focus_window(shell::Window& w) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  if (!gw) return false;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
  XSetInputFocus(dpy, GDK_WINDOW_XID(gw), RevertToParent, CurrentTime);
  XFlush(dpy);
  return pump_until([&] { return gtk_window_is_active(GTK_WINDOW(w.gtk_window())); });
}

// Presses and releases the key named by its keysym ("Return", "Escape") in the
// window; false when the window cannot take the focus or the key is unknown.
inline bool type_key(shell::Window& w, const char* keysym) {
  if (!focus_window(w)) return false;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
  if (code == 0) return false;
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XFlush(dpy);
  return true;
}

}  // namespace velmora::test
