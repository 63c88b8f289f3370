// Desktop services of the shell: single instance over D-Bus, deep links,
// URL opener, clipboard, notifications, dialogs, global shortcuts, stores.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/common/files.hpp"
#include "base/common/paths.hpp"
#include "base/common/spawn.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace velmora::shell {

namespace {

// Turns the identifier into the object path both instances use: "com.example.my-app" becomes
// "/com/example/my/app". The dash has to go because a D-Bus path element takes only letters,
// digits and underscores.
std::string object_path_of(const std::string& id) {
  std::string p = "/";
  for (char c : id) p += (c == '.' || c == '-') ? '/' : c;
  return p;
}

const char* kInstanceXml =
    "<node><interface name='com.velmora.SingleInstance'>"
    "<method name='Handover'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

void on_instance_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (std::strcmp(method, "Handover") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
    return;
  }
  GVariant* argv_v = nullptr;
  const gchar* cwd = nullptr;
  // "@as" gives a new reference, released below, while "&s" only points into params. Both texts
  // are copied before the reply, because returning a value gives up the invocation, which owns
  // params.
  g_variant_get(params, "(@as&s)", &argv_v, &cwd);
  std::vector<std::string> argv;
  gsize n = 0;
  const gchar** items = g_variant_get_strv(argv_v, &n);
  for (gsize i = 0; i < n; ++i) argv.emplace_back(items[i]);
  // g_variant_get_strv allocates only the array; the strings still belong to argv_v, so the array
  // alone is freed here.
  g_free(items);
  std::string dir = cwd ? cwd : "";
  g_variant_unref(argv_v);
  // The reply goes out before the callbacks run, since the second launch blocks on this call and
  // should not wait for what the application does with its arguments.
  g_dbus_method_invocation_return_value(invocation, nullptr);

  // The deep-link service first: a launch with exactly one argument that is a
  // link of a registered scheme is a newly opened link.
  if (argv.size() == 2) {
    for (const auto& scheme : shell->config().deep_link_schemes) {
      if (argv[1].starts_with(scheme + "://")) {
        shell->raise_open_urls({argv[1]});
        break;
      }
    }
  }
  // This runs for a link launch too, so such a launch reaches both the URL listeners and this
  // callback. The strings are moved away here, so nothing may read argv or dir afterwards.
  if (shell->on_second_instance) shell->on_second_instance(std::move(argv), std::move(dir));
}

const GDBusInterfaceVTable kInstanceVtable = {on_instance_call, nullptr, nullptr, {}};

std::string desktop_exec_quote(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

}  // namespace

// Returns true when this process should carry on, as the name's owner or alone when the bus gives
// no answer, and false when another instance has the name. In that case the arguments have been
// offered to it, and the result stays false even if the hand-over failed.
bool Shell::claim_single_instance(const std::vector<std::string>& argv) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    spdlog::warn("single instance: no session bus ({}); running alone", err ? err->message : "?");
    if (err) g_error_free(err);
    return true;
  }
  const std::string name = config_.identifier;
  const std::string path = object_path_of(name);
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  if (!r) {
    spdlog::warn("single instance: {}; running alone", err ? err->message : "?");
    if (err) g_error_free(err);
    // The connection is kept although no name was claimed; shutdown_services drops this reference.
    impl_->bus = bus;
    return true;
  }
  guint32 result = 0;
  g_variant_get(r, "(u)", &result);
  g_variant_unref(r);
  // With DO_NOT_QUEUE the bus does not put this process in line for the name, so the other outcome
  // is 3, the name being owned elsewhere.
  if (result == 1 || result == 4) {  // primary owner, or already the owner
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInstanceXml, nullptr);
    // The registration takes its own reference to the interface description, which is why info can
    // be released right after. It also stores this as a bare pointer, so the object must be
    // unregistered before the Shell goes.
    impl_->instance_object = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[0], &kInstanceVtable,
                                                               this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    impl_->bus = bus;
    return true;
  }
  // Another instance runs: hand over the arguments and the working folder.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& a : argv) {
    // The bus carries text: an argument that is not UTF-8 (no link of ours
    // is) stays behind.
    if (!g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr)) {
      spdlog::warn("single instance: an argument that is not UTF-8 text is left out");
      continue;
    }
    g_variant_builder_add(&b, "s", a.c_str());
  }
  gchar* cwd = g_get_current_dir();
  // g_variant_new consumes the builder and copies cwd, which is freed only after the call. The
  // wait is limited to 10 seconds, so a running instance that hangs cannot hold this launch for
  // good.
  GVariant* rr = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "com.velmora.SingleInstance", "Handover",
                                             g_variant_new("(ass)", &b, cwd), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                             nullptr, &err);
  g_free(cwd);
  if (rr) g_variant_unref(rr);
  else {
    spdlog::warn("single instance: hand-over failed: {}", err ? err->message : "?");
    if (err) g_error_free(err);
  }
  g_object_unref(bus);
  return false;
}

// Undoes what claim_single_instance and register_shortcut set up. The object goes first, then the
// name, then the connection both depend on. Clearing the fields and the list makes a second call
// do nothing.
void Shell::Impl::shutdown_services() {
  if (bus) {
    if (instance_object) g_dbus_connection_unregister_object(bus, instance_object);
    instance_object = 0;
    // The call waits, for at most 2 seconds, so that the name is normally free for a new launch
    // when this returns. Its result is not examined, which also covers a process that never owned
    // the name.
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", self->config().identifier.c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_object_unref(bus);
    bus = nullptr;
  }
  if (!grabs.empty() && gtk_ready) {
    GdkDisplay* d = gdk_display_get_default();
    if (d && GDK_IS_X11_DISPLAY(d)) {
      Display* x = GDK_DISPLAY_XDISPLAY(d);
      ::Window root = DefaultRootWindow(x);
      // Each shortcut was grabbed in four variants, with and without Caps Lock and Mod2, and each
      // variant has to be released by itself.
      for (auto& g : grabs) {
        for (unsigned extra : {0u, (unsigned)LockMask, (unsigned)Mod2Mask, (unsigned)(LockMask | Mod2Mask)})
          XUngrabKey(x, static_cast<int>(g.keycode), g.mods | extra, root);
      }
      XFlush(x);
    }
    grabs.clear();
  }
}

// ---------------------------------------------------------------- deep links

std::expected<void, std::string> Shell::register_deep_link_schemes(const AppConfig& config) {
  if (config.deep_link_schemes.empty()) return {};
  // One desktop entry, named after the executable, names it as the handler of
  // every scheme of the configuration.
  std::error_code ec;
  // The link gives the real path of the running binary, whatever name or relative path it was
  // started by; the desktop entry needs one that works from any folder.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the program's path: " + ec.message());
  std::filesystem::path base;
  std::string xdg = env_or_empty("XDG_DATA_HOME");
  std::string home = env_or_empty("HOME");
  if (!xdg.empty()) base = xdg;
  else if (!home.empty()) base = std::filesystem::path(home) / ".local" / "share";
  else return std::unexpected("no data folder (HOME is not set)");
  const std::string file_name = config.executable_name + "-handler.desktop";
  auto path = base / "applications" / file_name;
  std::string mime_types;
  // Each scheme ends in a semicolon, as lists in desktop entries do: "foo" and "bar" give
  // "x-scheme-handler/foo;x-scheme-handler/bar;".
  for (const auto& scheme : config.deep_link_schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + config.product_name +
                      "\nExec=" + desktop_exec_quote(exe.string()) + " %u\nTerminal=false\nNoDisplay=true\n" +
                      "MimeType=" + mime_types + "\n";
  // The entry has to be on disk before the loop below, because xdg-mime is given only its file
  // name.
  if (auto w = write_file_atomic(path, entry, 0644); !w) return std::unexpected(w.error());
  // The schemes are set one by one and the first failure ends the work, so those before it stay
  // registered.
  for (const auto& scheme : config.deep_link_schemes) {
    int errs[2];
    if (::pipe2(errs, O_CLOEXEC) != 0) return std::unexpected(std::string("xdg-mime failed: ") + std::strerror(errno));
    auto pid = spawn_child({"xdg-mime", "default", file_name, "x-scheme-handler/" + scheme},
                           {.out = ChildStream::null(), .err = ChildStream::from(errs[1]), .default_signals = true});
    ::close(errs[1]);
    if (!pid) {
      ::close(errs[0]);
      return std::unexpected(std::string("cannot start xdg-mime: ") + std::strerror(pid.error()));
    }
    // The pipe is read to its end before the wait: a child with much to say would otherwise block
    // on a full pipe while this side waits for its exit. The end comes only because the parent's
    // own copy of the write end was closed above.
    const std::string e = read_to_end(errs[0]);
    const auto status = wait_child(*pid);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::unexpected("xdg-mime failed: " + e);
  }
  return {};
}

void Shell::on_open_url(std::function<void(std::vector<std::string>)> fn) {
  std::lock_guard lock(impl_->links_mu);
  impl_->url_listeners.push_back(std::move(fn));
}

// The listeners are copied under the lock and called without it, so one of them may call
// on_open_url itself. A listener added during a round hears only of later links.
void Shell::raise_open_urls(std::vector<std::string> urls) {
  std::vector<std::function<void(std::vector<std::string>)>> ls;
  {
    std::lock_guard lock(impl_->links_mu);
    ls = impl_->url_listeners;
  }
  for (auto& l : ls) l(urls);
}

// Collects the links among the program's own start arguments, skipping the program name at index
// 0. Unlike the hand-over, which wants exactly one argument, this takes links at any position and
// keeps their order. No link gives nullopt, not an empty list.
std::optional<std::vector<std::string>> Shell::started_with_urls() const {
  std::vector<std::string> out;
  for (size_t i = 1; i < start_args_.size(); ++i) {
    for (const auto& scheme : config_.deep_link_schemes) {
      if (start_args_[i].starts_with(scheme + "://")) {
        out.push_back(start_args_[i]);
        break;
      }
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------- opener, clipboard, notifications

std::expected<void, std::string> openable_url(std::string_view url) {
  // The bytes are read as unsigned so that UTF-8 text passes: 0xC3 is 195 here, but as a signed
  // char it would be negative and count as a control character.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::unexpected(std::string("the address holds a control character"));
  }
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.starts_with(scheme)) return {};
  }
  return std::unexpected("not allowed to open the address (only http, https, mailto and tel): " +
                         std::string(url.substr(0, 200)));
}

std::expected<void, std::string> Shell::open_url(const std::string& url) {
  // Only web, mail and phone links leave the app, and only as one plain line:
  // the address is the opener's one argument, never read by a shell.
  if (auto ok = openable_url(url); !ok) return ok;
  // A custom opener replaces xdg-open but not the check above, so it sees only addresses that
  // passed.
  if (url_opener) return url_opener(url);
  // The desktop's opener runs as a child of its own; the main loop reaps it when it ends.
  auto pid =
      spawn_child({"xdg-open", url}, {.out = ChildStream::null(), .err = ChildStream::null(), .default_signals = true});
  if (!pid) return std::unexpected(std::string("cannot start xdg-open: ") + std::strerror(pid.error()));
  // Without this watch an ended xdg-open would stay behind as a zombie. Its exit status is
  // ignored: success from open_url means that the opener started, not that a page was shown.
  g_child_watch_add(
      *pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  return {};
}

// The lambda may capture by reference because run_on_main_wait returns only after it has run.
std::expected<void, std::string> Shell::write_clipboard(const std::string& text) {
  return run_on_main_wait([&]() -> std::expected<void, std::string> {
    if (!impl_->gtk_ready) return std::unexpected("no display");
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!cb) return std::unexpected("no clipboard");
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    // Asks for the text to be handed to a clipboard manager, if there is one, so that it can
    // outlast this process.
    gtk_clipboard_store(cb);
    return {};
  });
}

std::expected<std::string, std::string> Shell::read_clipboard() {
  return run_on_main_wait([&]() -> std::expected<std::string, std::string> {
    if (!impl_->gtk_ready) return std::unexpected("no display");
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // While it waits for the owner of the clipboard, GTK keeps running the main loop, so other
    // events and callbacks can run inside this call. The returned text is ours to free.
    gchar* t = cb ? gtk_clipboard_wait_for_text(cb) : nullptr;
    if (!t) return std::unexpected("the clipboard holds no text");
    std::string s = t;
    g_free(t);
    return s;
  });
}

void Shell::notify(const std::string& title, const std::string& body) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Sent without waiting and without a callback, so a failure goes unnoticed. The id 0 asks for a
  // new notification instead of replacing one, and -1 leaves the display time to the notification
  // service. The pending call holds its own reference to the connection, so ours can go at once.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", config_.product_name.c_str(), 0u, "", title.c_str(),
                                       body.c_str(), &actions, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

// ---------------------------------------------------------------- dialogs

namespace {
// What the response handler needs after the lambda in ask has returned. The signal connection owns
// it and frees it through free_dialog_ctx.
struct DialogCtx {
  std::shared_ptr<std::promise<DialogAnswer>> p;
  DialogButtons b;
  std::string ok_label;
};
void free_dialog_ctx(gpointer data, GClosure*) { delete static_cast<DialogCtx*>(data); }
void on_dialog_response(GtkDialog* dlg, gint response, gpointer data) {
  auto* c = static_cast<DialogCtx*>(data);
  DialogAnswer a;
  switch (response) {
    case GTK_RESPONSE_OK:
      // A custom OK label answers with its text, as the tray's dialog expects.
      if (c->b == DialogButtons::OkCancelCustom && !c->ok_label.empty()) a = {DialogAnswer::Kind::Custom, c->ok_label};
      else a = {DialogAnswer::Kind::Ok, ""};
      break;
    case GTK_RESPONSE_YES: a = {DialogAnswer::Kind::Yes, ""}; break;
    case GTK_RESPONSE_NO: a = {DialogAnswer::Kind::No, ""}; break;
    // Escape or closing the window lands here as well, so even a dialog with only an Ok button can
    // answer Cancel.
    default: a = {DialogAnswer::Kind::Cancel, ""}; break;
  }
  // Wakes the thread waiting in ask. A promise takes a value only once, and destroying the dialog
  // next keeps a second response from arriving.
  c->p->set_value(a);
  gtk_widget_destroy(GTK_WIDGET(dlg));
}
}  // namespace

// Shows the dialog on the main thread and blocks the caller until it is answered. It must be
// called from another thread: the wait would stop the very loop that has to deliver the response.
DialogAnswer Shell::ask(const std::string& title, const std::string& message, DialogButtons buttons,
                        const std::string& ok_label, const std::string& cancel_label, bool destructive) {
  // Shared, so that the promise outlives this frame: the caller may wake and return while the main
  // thread is still inside set_value.
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  auto fut = promise->get_future();
  run_on_main([=, this] {
    if (!impl_->gtk_ready) {
      promise->set_value({DialogAnswer::Kind::Cancel, ""});
      return;
    }
    // The message is passed through "%s" so that a percent sign in it is shown as it is and not
    // read as a format.
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                          message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    switch (buttons) {
      case DialogButtons::Ok:
        gtk_dialog_add_button(GTK_DIALOG(d), ok_label.empty() ? "Ok" : ok_label.c_str(), GTK_RESPONSE_OK);
        break;
      case DialogButtons::OkCancel:
      case DialogButtons::OkCancelCustom:
        gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.empty() ? "Cancel" : cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d), ok_label.empty() ? "Ok" : ok_label.c_str(), GTK_RESPONSE_OK);
        break;
      case DialogButtons::YesNo:
        gtk_dialog_add_button(GTK_DIALOG(d), "No", GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(d), "Yes", GTK_RESPONSE_YES);
        break;
    }
    // Only a button with the OK response is marked, so the flag changes nothing in a Yes/No
    // dialog.
    if (destructive)
      if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK))
        gtk_style_context_add_class(gtk_widget_get_style_context(ok), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
    auto* ctx = new DialogCtx{promise, buttons, ok_label};
    g_signal_connect_data(d, "response", G_CALLBACK(on_dialog_response), ctx, free_dialog_ctx, G_CONNECT_DEFAULT);
    gtk_widget_show_all(d);
  });
  return fut.get();
}

// ---------------------------------------------------------------- global shortcuts (X11)

namespace {

// Xlib error handlers get no user data, so the code travels through this global. It is reset
// before the grabs, and 0 means that no error came in.
int g_x_error = 0;
int record_x_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}

// Splits at each plus sign; the last part is the key and those before it must be modifiers.
// "Ctrl+Shift+F5" sets ControlMask, then ShiftMask, then looks up "F5". "Ctrl+" leaves an empty
// key and fails.
bool parse_accelerator(const std::string& acc, unsigned& mods, KeySym& sym) {
  mods = 0;
  sym = NoSymbol;
  size_t start = 0;
  while (start <= acc.size()) {
    size_t plus = acc.find('+', start);
    std::string part = acc.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    std::string low = part;
    for (auto& c : low) c = static_cast<char>(g_ascii_tolower(c));
    bool last = plus == std::string::npos;
    if (!last) {
      if (low == "ctrl" || low == "control" || low == "commandorcontrol") mods |= ControlMask;
      else if (low == "alt") mods |= Mod1Mask;
      else if (low == "shift") mods |= ShiftMask;
      else if (low == "super" || low == "meta") mods |= Mod4Mask;
      else return false;
      start = plus + 1;
      continue;
    }
    // A single letter is lowered, so "A" and "a" name the same key. Longer names keep their case
    // because X key names depend on it, as in "Return" or "space".
    if (low.size() == 1) sym = XStringToKeysym(low.c_str());
    else sym = XStringToKeysym(part.c_str());
    return sym != NoSymbol;
  }
  return false;
}

GdkFilterReturn key_filter(GdkXEvent* xev, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // Lock and Mod2 are left out of the comparison. Ctrl with Num Lock on, usually Mod2, arrives as
  // 4 + 16 = 20 and is masked back to 4, the value stored in the grab.
  const unsigned relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
  for (auto& g : shell->impl().grabs) {
    if (e->xkey.keycode == g.keycode && (e->xkey.state & relevant) == g.mods) {
      bool press = e->type == KeyPress;
      if (press == g.down) return GDK_FILTER_REMOVE;  // auto-repeat
      g.down = press;
      if (shell->on_shortcut) shell->on_shortcut(g.accelerator, press);
      return GDK_FILTER_REMOVE;
    }
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

std::expected<void, std::string> Shell::register_shortcut(const std::string& accelerator) {
  return run_on_main_wait([&]() -> std::expected<void, std::string> {
    if (!impl_->gtk_ready) return std::unexpected("no display");
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return std::unexpected("global shortcuts need an X11 display");
    unsigned mods = 0;
    KeySym sym = NoSymbol;
    if (!parse_accelerator(accelerator, mods, sym)) return std::unexpected("invalid shortcut " + accelerator);
    Display* x = GDK_DISPLAY_XDISPLAY(d);
    KeyCode code = XKeysymToKeycode(x, sym);
    if (!code) return std::unexpected("no key for " + accelerator);
    // Compared by key code and modifiers, not by text, so "Ctrl+A" and "control+a" count as the
    // same shortcut.
    for (auto& g : impl_->grabs) {
      if (g.keycode == code && g.mods == mods) return std::unexpected("shortcut already registered");
    }
    ::Window root = DefaultRootWindow(x);
    // Errors of earlier requests arrive during this sync and go to the previous handler, so they
    // are not taken for a failed grab.
    XSync(x, False);
    g_x_error = 0;
    auto old = XSetErrorHandler(record_x_error);
    // X matches the modifiers of a grab exactly, so the lock keys need variants of their own: for
    // Ctrl (4) these are 4, 6, 20 and 22.
    for (unsigned extra : {0u, (unsigned)LockMask, (unsigned)Mod2Mask, (unsigned)(LockMask | Mod2Mask)})
      XGrabKey(x, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    // Grab errors come back asynchronously; this sync collects them while record_x_error is still
    // installed.
    XSync(x, False);
    XSetErrorHandler(old);
    // Some of the four grabs may have succeeded, so all are released before the error is returned,
    // and no half-registered shortcut stays behind.
    if (g_x_error) {
      for (unsigned extra : {0u, (unsigned)LockMask, (unsigned)Mod2Mask, (unsigned)(LockMask | Mod2Mask)})
        XUngrabKey(x, code, mods | extra, root);
      XSync(x, False);
      return std::unexpected(g_x_error == BadAccess ? "the shortcut is taken by another application"
                                                    : "the display refused the shortcut");
    }
    impl_->grabs.push_back({accelerator, code, mods, false});
    if (!impl_->key_filter_installed) {
      // A null window makes the filter see events for all windows, which it needs because the
      // grabs are on the root window. One filter serves every shortcut, hence the flag.
      gdk_window_add_filter(nullptr, key_filter, this);
      impl_->key_filter_installed = true;
    }
    return {};
  });
}

void Shell::unregister_shortcut(const std::string& accelerator) {
  run_on_main_wait([&] {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return;
    Display* x = GDK_DISPLAY_XDISPLAY(d);
    ::Window root = DefaultRootWindow(x);
    // Matches the text exactly as it was registered, so another spelling of the same keys removes
    // nothing.
    std::erase_if(impl_->grabs, [&](const Impl::Grab& g) {
      if (g.accelerator != accelerator) return false;
      for (unsigned extra : {0u, (unsigned)LockMask, (unsigned)Mod2Mask, (unsigned)(LockMask | Mod2Mask)})
        XUngrabKey(x, static_cast<int>(g.keycode), g.mods | extra, root);
      return true;
    });
    // Xlib buffers requests, so without the flush the keys could stay grabbed until something else
    // is sent.
    XFlush(x);
  });
}

// ---------------------------------------------------------------- stores

std::shared_ptr<KvStore> Shell::store(const std::string& file_name) {
  // The lock is held while the store is built too, so two threads asking for the same name get one
  // shared KvStore and not two on the same file. The map keeps its own reference, so a store stays
  // open after its callers let go.
  std::lock_guard lock(impl_->stores_mu);
  auto it = impl_->stores.find(file_name);
  if (it != impl_->stores.end()) return it->second;
  auto s = std::make_shared<KvStore>(app_data_dir() / file_name);
  impl_->stores[file_name] = s;
  return s;
}

}  // namespace velmora::shell
