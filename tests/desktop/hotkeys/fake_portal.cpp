/*
 * Plays the portal's side of the conversation on a thread of its own, with a private GLib context
 * and a private bus connection. The constructor returns once that thread has tried to take the bus
 * name. From then on client calls are handled on the loop thread: each request gets a handle as
 * its reply, followed by a Response signal carrying the code set in the options. The test thread
 * sends signals over the same connection. What the loop thread learns about the client, its
 * session and its shortcuts is guarded by one mutex.
 */
#include "fake_portal.hpp"

#include <fmt/format.h>

namespace velmora::hotkeys::test {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Registration picks interfaces by position: index 0 is GlobalShortcuts and index 1 is Session, so
// their order here must stay. GDBus also checks incoming calls against these signatures before
// on_method sees them.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, so several portals in one test
// program share it.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return info;
}

// Turns a unique bus name into the form used in object paths: ":1.42" loses its colon and becomes
// "1_42".
std::string sender_part(const char* unique) {
  std::string out;
  for (const char* c = unique; *c; ++c) {
    if (*c == ':') continue;
    out += *c == '.' ? '_' : *c;
  }
  return out;
}

// The "&s" format borrows the text from options, and the return value copies it, so the caller may
// unref options afterwards. A missing key, or one that is not a string, gives "t".
std::string token_of(GVariant* options, const char* key) {
  const gchar* t = nullptr;
  return g_variant_lookup(options, key, "&s", &t) ? t : "t";
}

}  // namespace

FakePortal::FakePortal(Options o) : opts_(std::move(o)) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mu_);
  // The predicate covers a thread that was ready before this wait began. Ready does not mean the
  // name was won, so tests check ok() as well.
  ready_cv_.wait(lock, [&] { return ready_; });
}

FakePortal::~FakePortal() {
  if (loop_) g_main_loop_quit(loop_);
  // Waits until run() has closed the connection and dropped its loop and context, before the
  // members it uses go away.
  thread_.join();
}

void FakePortal::run() {
  ctx_ = g_main_context_new();
  // GDBus delivers method calls to the context that is the thread's default when the object is
  // registered, so this must come before the registration below.
  g_main_context_push_thread_default(ctx_);
  loop_ = g_main_loop_new(ctx_, FALSE);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // A connection of its own, not the process-wide shared one: the client under test lives in the
  // same process, and this one must have its own unique name and be closable at will.
  if (address)
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  g_free(address);
  if (conn_) {
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_method, &FakePortal::on_get_property, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name finds
    // the object already there.
    g_dbus_connection_register_object(conn_, kPath, node_info()->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", kName, 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
      guint32 code = 0;
      g_variant_get(r, "(u)", &code);
      // Reply 1 means this connection is now the primary owner. With the name taken elsewhere
      // another code comes back and ok() stays false.
      owned_ = code == 1;
      g_variant_unref(r);
    }
  }
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  ready_cv_.notify_all();
  // Calls that arrived since the registration wait in the context and are handled once the loop
  // runs.
  if (conn_) g_main_loop_run(loop_);
  if (conn_) {
    // Closing the connection makes the bus drop the name too, which frees it for the next test's
    // portal.
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(ctx_);
  g_main_context_unref(ctx_);
}

GVariant* FakePortal::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError**, gpointer) {
  if (std::string_view(name) == "version") return g_variant_new_uint32(1);
  return nullptr;
}

// Serves both the portal object and the session object, on the loop thread. Close is told apart by
// its method name, and it counts only when its path is the latest session's.
void FakePortal::on_method(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar*,
                           const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
  auto* self = static_cast<FakePortal*>(p);
  std::string m = method;
  if (m == "Close") {
    std::lock_guard lock(self->mu_);
    if (path == self->session_) self->client_closed_ = true;
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  std::string request;
  guint32 code = 0;
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (m == "CreateSession") {
    GVariant* options = g_variant_get_child_value(params, 0);
    // The path follows from the caller's name and token, so a client can subscribe to Response
    // before it calls. Sender ":1.42" with token "abc" gives a path ending in /request/1_42/abc.
    request = fmt::format("{}/request/{}/{}", kPath, sender_part(sender), token_of(options, "handle_token"));
    std::string session =
        fmt::format("{}/session/{}/{}", kPath, sender_part(sender), token_of(options, "session_handle_token"));
    g_variant_unref(options);
    code = self->opts_.create_response;
    // With any other code no session object appears and client_ is left alone; the Response then
    // carries an empty dictionary.
    if (code == 0) {
      static const GDBusInterfaceVTable vtable = {&FakePortal::on_method, nullptr, nullptr, {}};
      std::lock_guard lock(self->mu_);
      self->client_ = sender;
      self->session_ = session;
      // Registered before the Response that names it goes out, so a client may call Close as soon
      // as it knows the path.
      self->session_reg_ = g_dbus_connection_register_object(conn, session.c_str(), node_info()->interfaces[1], &vtable,
                                                             self, nullptr, nullptr);
      // The handle travels as a plain string here, not as an object path.
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    }
  } else if (m == "BindShortcuts") {
    GVariant* options = g_variant_get_child_value(params, 3);
    request = fmt::format("{}/request/{}/{}", kPath, sender_part(sender), token_of(options, "handle_token"));
    g_variant_unref(options);
    GVariant* list = g_variant_get_child_value(params, 1);
    GVariantIter it;
    g_variant_iter_init(&it, list);
    const gchar* id = nullptr;
    GVariant* props = nullptr;
    std::vector<Shortcut> got;
    // The id is borrowed from the list and copied into the Shortcut, while props is a new
    // reference that each round must release. The list can go only after the loop.
    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
      Shortcut s{id, {}};
      GVariantIter pit;
      g_variant_iter_init(&pit, props);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(&pit, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) s.props[key] = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
      }
      g_variant_unref(props);
      got.push_back(std::move(s));
    }
    g_variant_unref(list);
    {
      std::lock_guard lock(self->mu_);
      // Stored before the answer is sent and whatever bind_response says, so a refused binding can
      // be inspected too. It is a copy because the answer below still reads got.
      self->bound_ = got;
    }
    code = self->opts_.bind_response;
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& s : got) {
      // Leaves "ptt" out of the answer only; bound() still reports it and activate() still signals
      // it.
      if (s.id == "ptt" && !self->opts_.list_ptt) continue;
      GVariantBuilder p2;
      g_variant_builder_init(&p2, G_VARIANT_TYPE_VARDICT);
      auto d = s.props.find("description");
      g_variant_builder_add(&p2, "{sv}", "description",
                            g_variant_new_string(d == s.props.end() ? "" : d->second.c_str()));
      g_variant_builder_add(&p2, "{sv}", "trigger_description",
                            g_variant_new_string(self->opts_.trigger_description.c_str()));
      // Adding the builder by pointer ends it and takes its contents, so p2 needs no clearing.
      g_variant_builder_add(&shortcuts, "(sa{sv})", s.id.c_str(), &p2);
    }
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&shortcuts));
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    // No message consumes the builder on this path, so it is cleared by hand.
    g_variant_builder_clear(&results);
    return;
  }
  // The handle is returned first and the Response follows on the same connection, so the client
  // receives them in that order.
  g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));
  g_dbus_connection_emit_signal(conn, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", code, &results), nullptr);
}

// Called from the test thread. The names are copied under the lock, which is then released so that
// it is not held during bus calls.
void FakePortal::shortcut_signal(const char* member, const std::string& id) {
  std::string client, session;
  {
    std::lock_guard lock(mu_);
    client = client_;
    session = session_;
  }
  // Before CreateSession has succeeded there is nobody to address and no valid session path to
  // send, so the signal is dropped.
  if (client.empty()) return;
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_emit_signal(conn_, client.c_str(), kPath, "org.freedesktop.portal.GlobalShortcuts", member,
                                g_variant_new("(osta{sv})", session.c_str(), id.c_str(), guint64{0}, &opts), nullptr);
  // Pushes the signal out before returning; it does not wait for the client to act on it.
  g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
}

// Needs a client that has created a session, since the signal is addressed to that client and sent
// from the session's path.
void FakePortal::close_session() {
  std::string client, session;
  {
    std::lock_guard lock(mu_);
    client = client_;
    session = session_;
  }
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_emit_signal(conn_, client.c_str(), session.c_str(), "org.freedesktop.portal.Session", "Closed",
                                g_variant_new("(a{sv})", &details), nullptr);
  g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
}

// Gives up only the name. The connection stays open and no Closed signal is sent, so the client
// can notice only through the name's owner vanishing.
void FakePortal::leave_bus() {
  GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kName),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r) g_variant_unref(r);
  owned_ = false;
}

// Returns a copy, because the loop thread replaces the list on every BindShortcuts.
std::vector<FakePortal::Shortcut> FakePortal::bound() const {
  std::lock_guard lock(mu_);
  return bound_;
}

bool FakePortal::session_closed_by_client() const {
  std::lock_guard lock(mu_);
  return client_closed_;
}

std::string FakePortal::session_path() const {
  std::lock_guard lock(mu_);
  return session_;
}

}  // namespace velmora::hotkeys::test
