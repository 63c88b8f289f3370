/*
 * Puts the tray on the session bus as a StatusNotifierItem with a dbusmenu menu. SniTray::init
 * exports the object, builds the menu, then asks for a bus name and watches for the watcher;
 * registration happens from those callbacks once both are there. Setters change the stored state
 * or a menu item, and for icon and tooltip send a signal after which the host reads the property
 * again. Clicks and menu picks come back through the main loop to the two stored callbacks.
 * create_desktop_tray picks between this tray and the indicator library.
 */
#include "desktop/tray/sni_tray.hpp"

#include "desktop/tray/appindicator_tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace velmora::tray {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// dbusmenu labels mark mnemonics with "_": a plain underscore is doubled.
std::string menu_label(const std::string& text) {
  // "a_b" becomes "a__b", which the host shows as "a_b" instead of underlining the b.
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// "Ctrl+Alt+L" as the dbusmenu shortcut value [["Control", "Alt", "l"]].
GVariant* shortcut_variant(const std::string& accel) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  std::size_t pos = 0;
  // For "Ctrl+Alt+L" the plus signs are at 4 and 8: the first two rounds add the modifiers, and
  // the third starts at 9, finds no further plus, adds "l" and leaves the loop.
  while (pos <= accel.size()) {
    auto plus = accel.find('+', pos);
    std::string part = accel.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
    std::string low = part;
    for (auto& c : low) c = static_cast<char>(g_ascii_tolower(c));
    // The last part is the key itself. A single character is lowered, while a longer name such as
    // "F5" keeps its spelling.
    if (plus == std::string::npos) {
      g_variant_builder_add(&keys, "s", part.size() == 1 ? low.c_str() : part.c_str());
      break;
    }
    // Modifiers are compared in lower case, so "CTRL" works as well; a name that matches none of
    // the three is taken as Super.
    if (low == "ctrl" || low == "control") g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
    else if (low == "alt") g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_ALT);
    else if (low == "shift") g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
    else g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SUPER);
    pos = plus + 1;
  }
  // The property holds a list of shortcuts, each a list of keys, so the single shortcut is wrapped
  // once more.
  GVariantBuilder outer;
  g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
  return g_variant_builder_end(&outer);
}

class SniTray final : public TrayIndicator {
 public:
  // The bus callbacks hold a bare pointer to this object, so the watch, the name and the exported
  // object are given up before anything they use. The menu handlers are disconnected for the same
  // reason, as an item may outlive the tray through another reference. The connection goes last
  // because the earlier steps need it. Each step tests its handle, since init may have stopped
  // halfway.
  ~SniTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (own_) g_bus_unown_name(own_);
    if (conn_ && object_) g_dbus_connection_unregister_object(conn_, object_);
    for (auto* mi : items_)
      if (mi) g_signal_handlers_disconnect_by_data(mi, this);
    if (server_) g_object_unref(server_);
    if (root_) g_object_unref(root_);
    if (info_) g_dbus_node_info_unref(info_);
    if (conn_) g_object_unref(conn_);
  }

  // Must run once, right after construction. On an early error return, whatever was already
  // acquired stays in the members and the destructor releases it.
  std::expected<void, std::string> init(TrayBuildParams params) {
    on_menu_ = std::move(params.on_menu);
    on_icon_ = std::move(params.on_icon_event);
    id_ = params.id;
    tooltip_ = params.tooltip;
    image_ = std::move(params.image);

    GError* err = nullptr;
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn_) return fail("tray: no session bus", err);
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    if (!info_) return fail("tray: item description", err);
    // There is no setter because the description above declares its properties as read-only.
    static const GDBusInterfaceVTable vtable = {&SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
    object_ =
        g_dbus_connection_register_object(conn_, kSniItemPath, info_->interfaces[0], &vtable, this, nullptr, &err);
    if (!object_) return fail("tray: item object", err);

    // The menu.
    root_ = dbusmenu_menuitem_new();
    // Each item is filed under its TrayItem value, so the sequence of the entries does not matter
    // here; params.order alone decides the sequence in the menu.
    for (const auto& e : params.entries) {
      DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(e.text).c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, e.enabled);
      // The bare pointer is stored and later read back as a C string, so tray_item_id must return
      // NUL-terminated text that lives as long as the item.
      g_object_set_data(G_OBJECT(mi), "velmora-tray-id", const_cast<char*>(tray_item_id(e.item).data()));
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer self) {
                         auto* t = static_cast<SniTray*>(self);
                         auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmora-tray-id"));
                         if (id && t->on_menu_) t->on_menu_(id);
                       }),
                       this);
      items_[index_of(e.item)] = mi;
      // This has to follow the assignment above, because set_item_accelerator looks the item up in
      // items_.
      if (e.accelerator) (void)set_item_accelerator(e.item, e.accelerator);
    }
    for (const auto& slot : params.order) {
      if (slot) {
        // An item named in the order but without an entry is skipped.
        if (auto* mi = items_[index_of(*slot)]) dbusmenu_menuitem_child_append(root_, mi);
        continue;
      }
      DbusmenuMenuitem* sep = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(sep, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      dbusmenu_menuitem_child_append(root_, sep);
      // The root took its own reference when the separator was appended, so the local one is
      // dropped.
      g_object_unref(sep);
    }
    server_ = dbusmenu_server_new(kSniMenuPath);
    dbusmenu_server_set_root(server_, root_);

    // The item's name; registration follows the watcher.
    static std::atomic<int> serial{0};
    // The counter keeps names apart when one process builds several trays: in process 4242 the
    // first is "org.kde.StatusNotifierItem-4242-1" and the next ends in "-2".
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    // The name is granted asynchronously, through the main loop. Success from init therefore means
    // that the item is exported, not yet that it has been registered.
    own_ = g_bus_own_name_on_connection(
        conn_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) {
          auto* t = static_cast<SniTray*>(self);
          t->name_owned_ = true;
          t->register_with_watcher();
        },
        nullptr, this, nullptr);
    // The appeared callback also runs when the watcher was already on the bus beforehand, so a
    // separate check at start is not needed.
    watch_ = g_bus_watch_name_on_connection(
        conn_, kSniWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          auto* t = static_cast<SniTray*>(self);
          t->watcher_present_ = true;
          t->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<SniTray*>(self)->watcher_present_ = false; },
        this, nullptr);
    return {};
  }

  std::expected<void, std::string> set_icon(const TrayIconImage& image) override {
    // Four bytes per pixel are required, so a 22x22 picture must have 1936. The width is widened
    // to size_t first, so the product is not computed in a narrower type. On a mismatch the
    // previous icon stays.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4)
      return std::unexpected(std::string("empty tray icon"));
    image_ = image;
    // The signal carries no picture; the host answers it by reading IconPixmap, so image_ must be
    // replaced first.
    emit("NewIcon");
    return {};
  }

  std::expected<void, std::string> set_tooltip(const std::optional<std::string>& text) override {
    // No text is stored as an empty string. The ToolTip and Title properties are both served from
    // this member, hence the two signals.
    tooltip_ = text.value_or("");
    emit("NewToolTip");
    emit("NewTitle");
    return {};
  }

  std::expected<void, std::string> set_item_text(TrayItem item, const std::string& text) override {
    auto* mi = items_[index_of(item)];
    // A slot is null when the build parameters had no entry for that item.
    if (!mi) return std::unexpected(std::string("no such tray item"));
    dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(text).c_str());
    return {};
  }

  std::expected<void, std::string> set_item_enabled(TrayItem item, bool enabled) override {
    auto* mi = items_[index_of(item)];
    if (!mi) return std::unexpected(std::string("no such tray item"));
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    return {};
  }

  std::expected<void, std::string> set_item_visible(TrayItem item, bool visible) override {
    auto* mi = items_[index_of(item)];
    if (!mi) return std::unexpected(std::string("no such tray item"));
    dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_VISIBLE, visible);
    return {};
  }

  std::expected<void, std::string> set_item_accelerator(TrayItem item,
                                                        const std::optional<std::string>& accel) override {
    auto* mi = items_[index_of(item)];
    if (!mi) return std::unexpected(std::string("no such tray item"));
    // Shown only: the global shortcut does the work.
    if (accel) dbusmenu_menuitem_property_set_variant(mi, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut_variant(*accel));
    else dbusmenu_menuitem_property_remove(mi, DBUSMENU_MENUITEM_PROP_SHORTCUT);
    return {};
  }

  const std::string& bus_name() const { return bus_name_; }

 private:
  // Takes over err and frees it after copying its message; err may be null, and then the text is
  // what alone.
  static std::expected<void, std::string> fail(const char* what, GError* err) {
    std::string msg = std::string(what) + (err ? std::string(": ") + err->message : std::string());
    if (err) g_error_free(err);
    return std::unexpected(msg);
  }

  void register_with_watcher() {
    // The name and the watcher can turn up in either order. Whichever callback comes first stops
    // here, and the second one registers. When a watcher restarts, the name is still owned, so its
    // return is enough to register again.
    if (!name_owned_ || !watcher_present_) return;
    // The watcher's answer changes nothing here: a refused item stays
    // exported, and registers again when a watcher (re)appears.
    g_dbus_connection_call(conn_, kSniWatcherName, "/StatusNotifierWatcher", kSniWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  void emit(const char* signal) {
    // The null destination makes it a broadcast, so any host that listens gets it.
    if (conn_ && object_)
      g_dbus_connection_emit_signal(conn_, nullptr, kSniItemPath, kItemInterface, signal, nullptr, nullptr);
  }

  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // Without a picture the list stays empty, which is still a valid value of the property type.
    if (image_.width > 0) {
      auto argb = sni_argb_pixels(image_);
      // The bytes are copied into the variant, so the local vector may go out of scope.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", static_cast<gint32>(image_.width), static_cast<gint32>(image_.height),
                            bytes);
    }
    return g_variant_builder_end(&b);
  }

  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(t->id_.c_str());
    if (p == "Title") return g_variant_new_string(t->tooltip_.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "IconPixmap") return t->pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    // The fields are icon name, icon pixels, title and body; the tooltip text goes into the title
    // and the others stay empty.
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), t->tooltip_.c_str(), "");
    // False tells the host that the item has an action of its own, so a left click is sent as
    // Activate rather than opening the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kSniMenuPath);
    // GDBus expects an error to be set whenever null is returned from here.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    const std::string_view m = method;
    // The reply goes out before the handler runs, so the host does not wait for the window work.
    // ContextMenu and Scroll get the same empty reply and do nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A host sends Activate when the left button is released on the icon,
    // SecondaryActivate for the middle button; the menu (ContextMenu) it shows
    // itself from the exported menu.
    if (!t->on_icon_) return;
    // Released is set to true because on_tray_icon_event acts on a left click only when the button
    // went up. The middle click is passed on too, but that handler ignores it.
    if (m == "Activate") t->on_icon_(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
    else if (m == "SecondaryActivate")
      t->on_icon_(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, true});
  }

  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint object_ = 0;
  guint own_ = 0;
  guint watch_ = 0;
  // Set once the bus grants the name; register_with_watcher needs this and the next flag.
  bool name_owned_ = false;
  bool watcher_present_ = false;
  std::string bus_name_;
  std::string id_;
  std::string tooltip_;
  TrayIconImage image_;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;
  // Indexed by index_of; a null slot marks an item that was not built, which the item setters
  // report as an error.
  std::array<DbusmenuMenuitem*, kTrayItemCount> items_{};
  std::function<void(std::string_view)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
};

}  // namespace

std::vector<std::uint8_t> sni_argb_pixels(const TrayIconImage& image) {
  std::vector<std::uint8_t> out(image.pixels.size());
  // Moves alpha from the end of each pixel to its front: 10, 20, 30, 255 becomes 255, 10, 20, 30.
  // The bound leaves out an incomplete last pixel, whose output bytes stay zero.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 3];
    out[i + 1] = image.pixels[i];
    out[i + 2] = image.pixels[i + 1];
    out[i + 3] = image.pixels[i + 2];
  }
  return out;
}

std::expected<std::shared_ptr<TrayIndicator>, std::string> create_sni_tray(TrayBuildParams params) {
  auto t = std::make_shared<SniTray>();
  // On failure the half-built tray is dropped here, and its destructor releases what init had
  // acquired.
  if (auto r = t->init(std::move(params)); !r) return std::unexpected(r.error());
  return t;
}

bool sni_watcher_present() {
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!conn) return false;
  // Blocks the calling thread for up to 2000 ms. A missing bus, a timeout or an error counts as no
  // watcher.
  GVariant* r = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kSniWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(conn);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  g_variant_unref(r);
  return has;
}

std::expected<std::shared_ptr<TrayIndicator>, std::string> create_desktop_tray(TrayBuildParams params) {
  // The choice is made once, at creation: a watcher that appears later does not switch a tray
  // already built by the indicator library.
  if (sni_watcher_present()) return create_sni_tray(std::move(params));
  return create_appindicator_tray(std::move(params));
}

std::string sni_bus_name(TrayIndicator& indicator) {
  // An indicator of another kind has no such name and gives an empty string.
  if (auto* t = dynamic_cast<SniTray*>(&indicator)) return t->bus_name();
  return {};
}

}  // namespace velmora::tray
