// A status-notifier watcher that also plays the tray host, on a session-bus
// connection of its own: what a desktop panel does with our tray icon (takes
// its registration, reads its properties and menu, sends clicks).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "desktop/tray/sni_tray.hpp"

namespace velmora::test {

inline constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)XML";

// The watcher and host side, on a connection of its own.
class FakeWatcher {
 public:
  FakeWatcher() {
    conn_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    info_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  }
  ~FakeWatcher() {
    stop();
    for (auto id : subscriptions_) g_dbus_connection_signal_unsubscribe(conn_, id);
    g_dbus_node_info_unref(info_);
    g_object_unref(conn_);
  }
  bool connected() const { return conn_ != nullptr; }

  // Takes the watcher's name and object; true once the name is ours.
  bool start() {
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
            GDBusMethodInvocation* inv, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<FakeWatcher*>(self)->registered.emplace_back(service ? service : "", sender ? sender : "");
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
            gpointer) -> GVariant* {
          return std::string_view(name) == "ProtocolVersion" ? g_variant_new_int32(0) : g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    object_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    owned_ = false;
    own_ = g_bus_own_name_on_connection(
        conn_, tray::kSniWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeWatcher*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
    return pump_until([&] { return owned_; });
  }
  void stop() {
    if (own_) g_bus_unown_name(own_);
    if (object_) g_dbus_connection_unregister_object(conn_, object_);
    own_ = object_ = 0;
  }

  // A call to the item (answered on this thread's main loop, so not waited
  // for synchronously); null on an error.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params) {
    struct Done {
      bool done = false;
      GVariant* value = nullptr;
    } d;
    g_dbus_connection_call(
        conn_, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
          auto* d = static_cast<Done*>(p);
          d->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          d->done = true;
        },
        &d);
    pump_until([&] { return d.done; });
    return d.value;
  }
  // One property of the item, unwrapped (the caller unrefs it).
  GVariant* property(const std::string& dest, const char* name) {
    GVariant* r = call(dest, tray::kSniItemPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }
  // The item's tooltip title, or "<none>" when it has no tooltip.
  std::string tooltip_title(const std::string& dest) {
    GVariant* v = property(dest, "ToolTip");
    if (!v) return "<none>";
    const gchar* title = nullptr;
    g_variant_get_child(v, 2, "&s", &title);
    std::string out = title ? title : "";
    g_variant_unref(v);
    return out;
  }
  // The item's picture when it sends one pixmap (ARGB bytes); empty otherwise.
  struct Pixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;
  };
  Pixmap icon_pixmap(const std::string& dest) {
    Pixmap out;
    GVariant* v = property(dest, "IconPixmap");
    if (!v) return out;
    if (g_variant_n_children(v) == 1) {
      GVariant* data = nullptr;
      g_variant_get_child(v, 0, "(ii@ay)", &out.width, &out.height, &data);
      gsize n = 0;
      const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
      out.argb.assign(p, p + n);
      g_variant_unref(data);
    }
    g_variant_unref(v);
    return out;
  }
  // Counts a signal of the item's interface.
  void count(const char* signal, int* n) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        conn_, nullptr, "org.kde.StatusNotifierItem", signal, tray::kSniItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer n) {
          ++*static_cast<int*>(n);
        },
        n, nullptr));
  }

  std::vector<std::pair<std::string, std::string>> registered;  // (service, sender)

 private:
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0, own_ = 0;
  bool owned_ = false;
  std::vector<guint> subscriptions_;
};

// One entry of the tray's menu as a panel reads it.
struct MenuEntry {
  std::string label;  // "--" for a separator
  bool enabled = true;
  int id = 0;
  bool operator==(const MenuEntry& o) const { return label == o.label && enabled == o.enabled; }
};

// The menu's top-level entries, read over the dbusmenu protocol.
inline std::vector<MenuEntry> read_tray_menu(FakeWatcher& host, const std::string& name) {
  GVariant* r = host.call(name, tray::kSniMenuPath, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::vector<MenuEntry> out;
  if (!r) return out;
  guint32 revision = 0;
  GVariant* layout = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    const gchar* s = nullptr;
    if (g_variant_lookup(props, "type", "&s", &s) && std::string_view(s) == "separator") e.label = "--";
    else if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    gboolean en = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &en)) e.enabled = en;
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

// A click on a menu entry, as a panel sends it.
inline bool click_tray_menu(FakeWatcher& host, const std::string& name, int id) {
  GVariant* r = host.call(name, tray::kSniMenuPath, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

}  // namespace velmora::test
