#pragma once
// What a window shows on the X server, read back as RGB rows, and saved as PNG
// for a person to look at.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/shell/shell.hpp"

namespace velmora::test {

// What the window shows on the screen, as RGB rows; empty while it is not mapped.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // More than one colour: the page has painted into the window.
  bool painted() const {
    for (std::size_t i = 3; i < rgb.size(); ++i)
      if (rgb[i] != rgb[i % 3]) return true;
    return false;
  }
};

inline Picture grab(shell::Window& w) {
  Picture p;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
  if (!gw || !w.is_visible()) return p;
  GdkDisplay* display = gdk_window_get_display(gw);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  // The server's own idea of the window: it may be between two sizes the
  // toolkit asked for, or not mapped yet. A read that fails gives nothing.
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attrs{};
  XImage* img = nullptr;
  if (XGetWindowAttributes(dpy, GDK_WINDOW_XID(gw), &attrs) && attrs.map_state == IsViewable)
    img = XGetImage(dpy, GDK_WINDOW_XID(gw), 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !img) {
    if (img) XDestroyImage(img);
    return p;
  }
  p.width = attrs.width;
  p.height = attrs.height;
  p.rgb.reserve(static_cast<std::size_t>(p.width) * p.height * 3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      unsigned long px = XGetPixel(img, x, y);
      p.rgb.push_back((px >> 16) & 255);
      p.rgb.push_back((px >> 8) & 255);
      p.rgb.push_back(px & 255);
    }
  XDestroyImage(img);
  return p;
}

// Saves the window's picture into $VELMORA_PICTURES (else `dir`) as name.png.
inline void save_picture(const Picture& p, const std::filesystem::path& dir, const std::string& name) {
  if (p.rgb.empty()) return;
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(p.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, p.width, p.height, p.width * 3,
                                           nullptr, nullptr);
  const char* env = std::getenv("VELMORA_PICTURES");
  gdk_pixbuf_save(pb, ((env ? std::filesystem::path(env) : dir) / (name + ".png")).c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

}  // namespace velmora::test
