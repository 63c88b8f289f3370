// Pictures of the application's windows under Xvfb for a person to look at: the window's
// pixels once its page has drawn what the test just read from it, saved as PNG
// into $VELMORA_PICTURES (else the folder the test gives).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "support/eventually.hpp"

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

// An image the server gave, as a picture; the image is freed.
inline Picture picture_of(XImage* img) {
  Picture p;
  p.width = img->width;
  p.height = img->height;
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
  return picture_of(img);
}

// The whole screen as it shows now, every window on it (what the user sees).
inline Picture grab_screen() {
  Picture p;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return p;
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, root, &attrs)) return p;
  XImage* img = XGetImage(dpy, root, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return p;
  return picture_of(img);
}

// Saves the picture as name.png into $VELMORA_PICTURES (else `dir`).
inline void save_picture(const Picture& p, const std::filesystem::path& dir, const std::string& name) {
  if (p.rgb.empty()) return;
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(p.rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, p.width, p.height, p.width * 3,
                                           nullptr, nullptr);
  const char* env = std::getenv("VELMORA_PICTURES");
  gdk_pixbuf_save(pb, ((env ? std::filesystem::path(env) : dir) / (name + ".png")).c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

// The island's box has taken its content's size and the black shape drawn over
// it has sprung to that size.
constexpr const char* kIslandSettled = R"JS(
  const box = document.querySelector('[data-island]'), shape = document.querySelector('[data-island-shape]');
  const inner = shape?.firstElementChild;
  if (!box || !inner) return false;
  const w = Math.max(inner.offsetWidth, parseFloat(shape.style.minWidth) || 0);
  const h = Math.max(inner.offsetHeight, parseFloat(shape.style.minHeight) || 0);
  const r = shape.getBoundingClientRect();
  return box.offsetWidth === w && box.offsetHeight === h && Math.abs(r.width - w) < 0.5 && Math.abs(r.height - h) < 0.5;
)JS";

// Saves the window's picture as PNG into $VELMORA_PICTURES (else the test's
// home), for a person to look at, once the page has drawn the state the test
// just read from it: the island settled, its next frame, the window showing it.
inline void picture(shell::Window& w, const std::filesystem::path& home, const std::string& name) {
  auto settled = [&] {
    auto r = run_js(w, kIslandSettled);
    return r && r->ok && r->value == true;
  };
  pump_until(settled);
  run_js(w, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  pump_until(settled);
  Picture p;
  pump_until([&] { return (p = grab(w)).painted(); });
  save_picture(p, home, name);
}

}  // namespace velmora::test
