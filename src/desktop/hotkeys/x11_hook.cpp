// The X11 key hook: the record extension reports every key press and release
// of the server, whichever window has the focus.
#include "desktop/hotkeys/hotkeys.hpp"
#include "base/log/log.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>

#include <cerrno>

namespace velmora::hotkeys {

const char* x11_hook_error_name(X11HookError e) {
  switch (e) {
    case X11HookError::KeyboardError: return "KeyboardError";
    case X11HookError::MissingDisplayError: return "MissingDisplayError";
    case X11HookError::XRecordExtensionError: return "XRecordExtensionError";
    case X11HookError::RecordContextError: return "RecordContextError";
    case X11HookError::RecordContextEnablingError: return "RecordContextEnablingError";
  }
  return "KeyboardError";
}

namespace {

struct Recording {
  bool ended = false;
};

void on_record(XPointer closure, XRecordInterceptData* data) {
  auto* rec = reinterpret_cast<Recording*>(closure);
  if (data->category == XRecordFromServer && data->data && data->data_len > 0) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data->data);
    int type = bytes[0] & 0x7F;
    unsigned code = bytes[1];
    KeyKind kind = type == KeyPress ? KeyKind::Press : type == KeyRelease ? KeyKind::Release : KeyKind::Other;
    on_key_event(kind, code);
  } else if (data->category == XRecordEndOfData) {
    rec->ended = true;
  }
  XRecordFreeData(data);
}

// Reads what the connection has pending and drops its core events.
void drop_events(Display* d) {
  while (XEventsQueued(d, QueuedAfterReading) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

// The two connections and the context, released in the right order whatever
// step failed.
struct Hook {
  Display* control = nullptr;  // creates, disables and frees the context
  Display* data = nullptr;     // carries the recorded events
  XRecordContext context = 0;
  ~Hook() {
    if (context && control) {
      XRecordDisableContext(control, context);
      XRecordFreeContext(control, context);
      XSync(control, False);
    }
    if (data) XCloseDisplay(data);
    if (control) XCloseDisplay(control);
  }
};

std::expected<void, X11HookError> run_hook(const StopSignal* stop) {
  Hook hook;
  // The first connection stands for the keyboard context: without a display
  // there is no keyboard to watch.
  hook.control = XOpenDisplay(nullptr);
  if (!hook.control) return std::unexpected(X11HookError::KeyboardError);
  hook.data = XOpenDisplay(nullptr);
  if (!hook.data) return std::unexpected(X11HookError::MissingDisplayError);

  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(hook.control, "RECORD", &opcode, &event, &error))
    return std::unexpected(X11HookError::XRecordExtensionError);
  int major = 0, minor = 0;
  if (!XRecordQueryVersion(hook.control, &major, &minor)) return std::unexpected(X11HookError::XRecordExtensionError);

  XRecordRange* range = XRecordAllocRange();
  if (!range) return std::unexpected(X11HookError::RecordContextError);
  range->device_events.first = KeyPress;
  range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  hook.context = XRecordCreateContext(hook.control, 0, &clients, 1, &range, 1);
  XFree(range);
  if (!hook.context) return std::unexpected(X11HookError::RecordContextError);
  XSync(hook.control, False);

  Recording rec;
  if (!XRecordEnableContextAsync(hook.data, hook.context, on_record, reinterpret_cast<XPointer>(&rec)))
    return std::unexpected(X11HookError::RecordContextEnablingError);

  // Drained as fast as events arrive: each one costs a slot look-up and the
  // chord tracker, nothing here waits on anything else. The server also sends
  // every client core events nobody asked for (keyboard mapping changes, which
  // XTest's device switches cause): while such an event sits in a
  // connection's queue, Xlib reads nothing more from it, so they are dropped.
  const int xfd = ConnectionNumber(hook.data);
  const int cfd = ConnectionNumber(hook.control);
  while (true) {
    drop_events(hook.data);
    XRecordProcessReplies(hook.data);
    drop_events(hook.data);
    drop_events(hook.control);
    if (rec.ended) break;
    pollfd fds[3] = {{xfd, POLLIN, 0}, {cfd, POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    int n = ::poll(fds, stop ? 3 : 2, -1);
    if (n < 0 && errno != EINTR) break;
    if (stop && stop->requested()) break;
  }
  return {};
}

}  // namespace

std::expected<void, X11HookError> listen_x11_keys(const StopSignal* stop) {
  auto r = run_hook(stop);
  if (!r) {
    module_logger("hotkey")->error("keyboard hook failed: {}", x11_hook_error_name(r.error()));
    engine::clear_ptt_state();
  }
  return r;
}

}  // namespace velmora::hotkeys
