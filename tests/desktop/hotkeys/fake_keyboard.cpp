#include "key_hook.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace velmora::hotkeys::test {

namespace {
Display* dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

FakeKeyboard::FakeKeyboard() : display_(XOpenDisplay(nullptr)) {
  // A busy display server can refuse a connection for a moment (the previous
  // test's hook connections are still being torn down): try again briefly.
  for (int i = 0; !display_ && i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    display_ = XOpenDisplay(nullptr);
  }
}

FakeKeyboard::~FakeKeyboard() {
  if (!display_) return;
  for (unsigned code : held_) XTestFakeKeyEvent(dpy(display_), code, False, CurrentTime);
  XSync(dpy(display_), False);
  XCloseDisplay(dpy(display_));
}

void FakeKeyboard::press(unsigned code) {
  XTestFakeKeyEvent(dpy(display_), code, True, CurrentTime);
  XSync(dpy(display_), False);
  held_.push_back(code);
}

void FakeKeyboard::release(unsigned code) {
  XTestFakeKeyEvent(dpy(display_), code, False, CurrentTime);
  XSync(dpy(display_), False);
  std::erase(held_, code);
}

}  // namespace velmora::hotkeys::test
