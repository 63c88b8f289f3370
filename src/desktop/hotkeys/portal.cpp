// The global shortcut "ptt" through the desktop portal, for sessions where no
// client may watch the keyboard. Everything runs on the calling thread, on a
// main context of its own.
#include "base/common/quoted.hpp"
#include "base/common/random_id.hpp"
#include "desktop/hotkeys/hotkeys.hpp"
#include "base/log/log.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <glib-unix.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora::hotkeys {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr const char* kSessionIface = "org.freedesktop.portal.Session";
// Registered by bind() and compared again in the portal's shortcut list and in each shortcut
// signal, so all three must use this one constant.
constexpr const char* kShortcutId = "ptt";
constexpr const char* kShortcutDescription = "Velmora: falar (push-to-talk)";

// unique_ptr does not call its deleter for null, so a failed call's null result needs no check
// here.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Takes ownership of the error and frees it; the text is copied first because it belongs to the
// error.
std::string take_error(GError* err) {
  std::string text = err && err->message ? err->message : "erro desconhecido";
  if (err) g_error_free(err);
  return text;
}

// Request and session tokens: the portal allows letters, digits and '_' only.
std::string new_token() { return "velmora_" + random_hex_id(4); }

// One conversation with the portal, from connecting to closing the session. Signal callbacks run
// while run() or request() iterates ctx_, on the same thread, so the flags and pending_ need no
// lock. Construction and destruction must happen on one thread, because the context is pushed and
// popped as that thread's default.
class PortalClient {
 public:
  explicit PortalClient(const StopSignal* stop) : ctx_(g_main_context_new()) {
    // GDBus delivers signals to the context that is the thread default at subscription time, so
    // this has to precede connect() and every subscribe().
    g_main_context_push_thread_default(ctx_);
    if (stop) {
      if (stop->requested()) stopped_ = true;
      stop_source_ = g_unix_fd_source_new(stop->fd(), G_IO_IN);
      g_source_set_callback(stop_source_, &PortalClient::on_stop, this, nullptr);
      g_source_attach(stop_source_, ctx_);
    }
  }

  // Order matters: the subscriptions and the name watch go while the connection still exists, and
  // the "closed" handler goes before the close so that it cannot call into this object. The
  // context is popped and released last, after everything attached to it.
  ~PortalClient() {
    for (guint s : subs_) g_dbus_connection_signal_unsubscribe(conn_, s);
    if (name_watch_) g_bus_unwatch_name(name_watch_);
    if (conn_) {
      g_signal_handlers_disconnect_by_data(conn_, this);
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    if (stop_source_) {
      g_source_destroy(stop_source_);
      g_source_unref(stop_source_);
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  // The callbacks hold `this` as their user data, so the object must keep its address.
  PortalClient(const PortalClient&) = delete;
  PortalClient& operator=(const PortalClient&) = delete;

  // The steps build on each other: connect() leaves conn_ and sender_, create_session() leaves
  // session_, and bind() needs them all. An error is returned only for a failure before the
  // shortcut is bound; losing the signals later counts as a normal end.
  std::expected<void, std::string> run(const std::string& trigger) {
    if (auto r = connect(); !r) return r;
    if (auto r = create_session(); !r) return r;
    auto bound = bind(trigger);
    if (!bound) {
      // By now the portal holds an open session, unlike after a failure in the two steps above.
      close_session();
      return std::unexpected(bound.error());
    }
    module_logger("hotkey::portal")
        ->info("[hotkey] Wayland: atalho pelo portal (pedido {}, sistema {})", trigger,
               describe_portal_trigger(bound->has_value() ? &**bound : nullptr));
    subs_.push_back(subscribe(kShortcutsIface, "Activated", kPortalPath, &PortalClient::on_shortcut_signal));
    subs_.push_back(subscribe(kShortcutsIface, "Deactivated", kPortalPath, &PortalClient::on_shortcut_signal));

    while (!ended() && !stopped_) g_main_context_iteration(ctx_, TRUE);
    if (!stopped_) module_logger("hotkey::portal")->warn("[hotkey] Wayland: o portal fechou os sinais do atalho");
    close_session();
    return {};
  }

 private:
  // Both signal streams end together: the portal closed the session, left the
  // bus, or the bus connection itself closed.
  bool ended() const { return session_closed_ || vanished_ || conn_closed_; }

  // Opens a connection of its own instead of GIO's shared one, so the destructor can close it
  // without affecting other users of the session bus.
  std::expected<void, std::string> connect() {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!address) return std::unexpected(take_error(err));
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!conn_) return std::unexpected(take_error(err));
    // Otherwise GIO would terminate the process when the bus goes away; here that only sets
    // conn_closed_.
    g_dbus_connection_set_exit_on_close(conn_, FALSE);
    g_signal_connect(conn_, "closed", G_CALLBACK(&PortalClient::on_closed), this);

    // Request objects live under our unique name, ":" dropped and "." as "_".
    std::string unique = g_dbus_connection_get_unique_name(conn_);
    // For example, ":1.42" becomes "1_42", which request() puts between "/request/" and the token.
    for (char c : unique) {
      if (c == ':') continue;
      sender_ += c == '.' ? '_' : c;
    }

    // Serves as a probe: the version value is not used, but a portal without this interface
    // answers with an error, and connect() fails before any session is created.
    VariantPtr version(g_dbus_connection_call_sync(conn_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                   "Get", g_variant_new("(ss)", kShortcutsIface, "version"),
                                                   G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err));
    if (!version) return std::unexpected(take_error(err));

    // Watched only after the portal has answered: GIO also reports a name that has no owner at the
    // start as vanished, and that would end the waits.
    name_watch_ = g_bus_watch_name_on_connection(conn_, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                 &PortalClient::on_vanished, this, nullptr);
    return {};
  }

  std::expected<void, std::string> create_session() {
    std::string token = new_token();
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    // Must be the same token that request() gets, since the path of the Response signal is built
    // from it. The session gets a separate token.
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&opts, "{sv}", "session_handle_token", g_variant_new_string(new_token().c_str()));
    // g_variant_new consumes the builder, and the D-Bus call takes the floating result, so neither
    // is released here.
    auto results = request("CreateSession", g_variant_new("(a{sv})", &opts), token);
    if (!results) return std::unexpected(results.error());
    VariantPtr handle(g_variant_lookup_value(results->get(), "session_handle", nullptr));
    // Both types are accepted because g_variant_get_string reads either one; any other type leaves
    // session_ empty and fails below.
    if (handle && (g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
                   g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)))
      session_ = g_variant_get_string(handle.get(), nullptr);
    // bind() passes this text as an "o" argument, which must be a valid object path.
    if (session_.empty() || !g_variant_is_object_path(session_.c_str()))
      return std::unexpected("o portal não deu um identificador de sessão");
    subs_.push_back(subscribe(kSessionIface, "Closed", session_.c_str(), &PortalClient::on_session_closed));
    return {};
  }

  // The trigger description of the bound entry "ptt", when the portal lists it.
  std::expected<std::optional<std::string>, std::string> bind(const std::string& trigger) {
    std::string token = new_token();
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(kShortcutDescription));
    // Only a wish: the portal may assign another key, which is why the log line prints the
    // returned description beside the requested trigger.
    if (!trigger.empty())
      g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &props);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto results =
        request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &opts), token);
    if (!results) return std::unexpected(results.error());

    // Three outcomes stay apart: no value when "ptt" is not listed, an empty string when it is
    // listed without a description, and otherwise the description.
    std::optional<std::string> described;
    VariantPtr list(g_variant_lookup_value(results->get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (!list) return described;
    GVariantIter it;
    g_variant_iter_init(&it, list.get());
    const gchar* id = nullptr;
    GVariant* entry_props = nullptr;
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &entry_props)) {
      // The "@a{sv}" format hands over a new reference for each entry, so it is taken before the
      // `continue` below can skip it. `id` is only borrowed from the list.
      VariantPtr owned(entry_props);
      if (described || std::string_view(id) != kShortcutId) continue;
      const gchar* text = nullptr;
      described = g_variant_lookup(entry_props, "trigger_description", "&s", &text) ? text : "";
    }
    return described;
  }

  // One portal request: the call answers with the request object, whose
  // Response signal carries the outcome.
  std::expected<VariantPtr, std::string> request(const char* method, GVariant* params, const std::string& token) {
    // Lives on this stack frame while on_response fills it through pending_, so each way out after
    // the assignment must reset pending_ and drop the subscription.
    Pending pending;
    pending.path = fmt::format("{}/request/{}/{}", kPortalPath, sender_, token);
    pending_ = &pending;
    // Subscribed before the call so that an answer sent at once is not lost.
    guint sub = subscribe(kRequestIface, "Response", pending.path.c_str(), &PortalClient::on_response);
    GError* err = nullptr;
    // This blocks without running ctx_, so a Response arriving meanwhile waits there for the loop
    // below. The default timeout covers only this reply; the wait for the user's decision has no
    // time limit.
    VariantPtr reply(g_dbus_connection_call_sync(conn_, kPortalName, kPortalPath, kShortcutsIface, method, params,
                                                 G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err));
    if (!reply) {
      g_dbus_connection_signal_unsubscribe(conn_, sub);
      pending_ = nullptr;
      return std::unexpected(take_error(err));
    }
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    // The portal may choose another path than the predicted one. pending.path has to follow along
    // with the subscription, because on_response compares against it.
    if (pending.path != handle) {
      g_dbus_connection_signal_unsubscribe(conn_, sub);
      pending.path = handle;
      sub = subscribe(kRequestIface, "Response", pending.path.c_str(), &PortalClient::on_response);
    }
    while (!pending.done && !ended() && !stopped_) g_main_context_iteration(ctx_, TRUE);
    g_dbus_connection_signal_unsubscribe(conn_, sub);
    pending_ = nullptr;
    // Tests `done` before the reasons for ending, so an answer delivered just before the portal
    // went away still counts.
    if (!pending.done) {
      if (stopped_) return std::unexpected("interrompido");
      return std::unexpected(fmt::format("{}: o portal encerrou antes de responder", method));
    }
    if (pending.code != 0)
      return std::unexpected(fmt::format("{}: {}", method, pending.code == 1 ? "Cancelled" : "Other"));
    // The move is required: a member of a local is not moved implicitly, and VariantPtr cannot be
    // copied.
    return std::move(pending.results);
  }

  void close_session() {
    // Without a session, or once the session, portal or connection is gone, there is nothing left
    // to close.
    if (session_.empty() || conn_closed_ || vanished_ || session_closed_) return;
    // Best effort: the result is ignored, and the 2000 ms limit keeps an unresponsive portal from
    // holding up the thread.
    VariantPtr r(g_dbus_connection_call_sync(conn_, kPortalName, session_.c_str(), kSessionIface, "Close", nullptr,
                                             nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  }

  // Passes `this` to the callback, so the returned id must be unsubscribed before the object dies:
  // through subs_ for lasting signals, by request() itself for Response.
  guint subscribe(const char* iface, const char* member, const char* path, GDBusSignalCallback cb) {
    return g_dbus_connection_signal_subscribe(conn_, kPortalName, iface, member, path, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, cb, this, nullptr);
  }

  static gboolean on_stop(gpointer self) {
    static_cast<PortalClient*>(self)->stopped_ = true;
    return G_SOURCE_REMOVE;
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
    static_cast<PortalClient*>(self)->conn_closed_ = true;
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<PortalClient*>(self)->vanished_ = true;
  }

  static void on_session_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                gpointer self) {
    static_cast<PortalClient*>(self)->session_closed_ = true;
  }

  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                          GVariant* params, gpointer self) {
    auto* p = static_cast<PortalClient*>(self)->pending_;
    // Ignores signals with no request waiting, repeated answers, other paths and unexpected types;
    // g_variant_get below needs exactly this type.
    if (!p || p->done || p->path != path || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    p->code = code;
    // Adopts the reference that "@a{sv}" returned; request() then moves it to its caller.
    p->results.reset(results);
    p->done = true;
  }

  static void on_shortcut_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                                 GVariant* params, gpointer) {
    // Checked first because asking for a child beyond the last one is an error in GLib. The
    // shortcut id is the second argument.
    if (g_variant_n_children(params) < 2) return;
    VariantPtr id(g_variant_get_child_value(params, 1));
    if (!g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING)) return;
    if (std::string_view(g_variant_get_string(id.get(), nullptr)) != kShortcutId) return;
    // One handler serves both signals, so the member name alone decides between press and release.
    on_portal_shortcut(std::string_view(member) == "Activated");
  }

  struct Pending {
    std::string path;
    bool done = false;
    // Zero means success and 1 means cancelled; other codes, this initial one included, are
    // reported as "Other".
    guint32 code = 2;
    VariantPtr results;
  };

  GMainContext* ctx_;
  GDBusConnection* conn_ = nullptr;
  GSource* stop_source_ = nullptr;
  guint name_watch_ = 0;
  // Subscriptions kept until destruction; the short-lived Response ones are not listed here.
  std::vector<guint> subs_;
  std::string sender_;
  std::string session_;
  Pending* pending_ = nullptr;
  bool stopped_ = false;
  // These three flags are only ever set, never cleared, so a client whose session has ended cannot
  // be reused.
  bool conn_closed_ = false;
  bool vanished_ = false;
  bool session_closed_ = false;
};

}  // namespace

std::string describe_portal_trigger(const std::string* description) {
  if (!description) return "None";
  return "Some(" + debug_quoted(*description) + ")";
}

// The client lives for this one call, so its connection and context are gone before the caller
// falls back to the X11 hook.
std::expected<void, std::string> bind_portal_shortcut(const std::string& trigger, const StopSignal* stop) {
  PortalClient client(stop);
  return client.run(trigger);
}

}  // namespace velmora::hotkeys
