/*
 * Puts a status icon with a menu on the desktop through GTK and the indicator library. The
 * creating function makes the object and runs init, which writes the first picture, builds the
 * menu and then the indicator that ties them together. Later setters go through the widget table
 * filled by init, or through the indicator itself. A menu click travels back as the item's text id
 * to the callback given at creation. Teardown also copes with an init that stopped halfway.
 */
#include "desktop/tray/appindicator_tray.hpp"

#include "base/common/files.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <system_error>

namespace velmora::tray {

namespace {

// Appends the folder unless an entry with exactly the same text is there, so a repeated call adds
// nothing.
void put_on_icon_search_path(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && !present; ++i) present = folder == paths[i];
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

// Turns straight RGBA pixels into PNG bytes. The size check comes first because the pixbuf reads
// width * height * 4 bytes from the vector unchecked: a 16 × 16 picture must bring exactly 1024.
std::expected<std::string, std::string> encode_png(const TrayIconImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4)
    return std::unexpected(std::string("empty tray icon"));
  // The pixbuf borrows the pixels without copying them and gets no release function, so it must
  // not outlive the image; it is dropped right after encoding.
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                               static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  if (!pb) return std::unexpected(std::string("tray icon: no pixbuf"));
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  const gboolean ok = gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", &err, nullptr);
  g_object_unref(pb);
  if (!ok) {
    std::string msg = err ? err->message : "png encoding failed";
    if (err) g_error_free(err);
    return std::unexpected("tray icon: " + msg);
  }
  // PNG data contains zero bytes, so the length has to be passed along.
  std::string out(buf, len);
  g_free(buf);
  return out;
}

// A folder only this user can read, under the runtime directory.
std::expected<std::filesystem::path, std::string> make_icon_folder() {
  std::string base = g_get_user_runtime_dir();
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  // mkdtemp replaces the six X's in place, so afterwards the string holds the name of the folder
  // it made. A failure of create_directories shows up there too.
  std::string templ = (std::filesystem::path(base) / "velmora-tray-XXXXXX").string();
  if (!mkdtemp(templ.data())) return std::unexpected("tray icon folder: cannot create in " + base);
  return std::filesystem::path(templ);
}

class AppIndicatorTray final : public TrayIndicator {
 public:
  ~AppIndicatorTray() override {
    // Handlers carry a bare pointer to this object, so they go first; a widget still held
    // elsewhere could otherwise call into a destroyed tray.
    for (auto* w : items_)
      if (w) g_signal_handlers_disconnect_by_data(w, this);
    if (ind_) {
      app_indicator_set_status(ind_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(ind_);
    }
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Must run once, before any setter is of use. On an error the members already set stay as they
  // are, and the destructor releases them.
  std::expected<void, std::string> init(TrayBuildParams params) {
    on_menu_ = std::move(params.on_menu);
    on_icon_ = std::move(params.on_icon_event);
    auto dir = make_icon_folder();
    if (!dir) return std::unexpected(dir.error());
    // Set before the first write_icon, which puts its file here, and early enough that a later
    // failure still removes the folder.
    dir_ = *dir;
    title_ = params.tooltip;
    auto file = write_icon(params.image);
    if (!file) return std::unexpected(file.error());

    menu_ = gtk_menu_new();
    // A new menu has a floating reference; sinking it makes this object an owner, matched by the
    // unref in the destructor.
    g_object_ref_sink(menu_);
    for (const auto& e : params.entries) {
      GtkWidget* w = gtk_menu_item_new_with_label(e.text.c_str());
      gtk_widget_set_sensitive(w, e.enabled);
      // The id points into a string literal, so it is zero-terminated and lives as long as the
      // program; GTK stores just the pointer.
      g_object_set_data(G_OBJECT(w), "velmora-tray-id", const_cast<char*>(tray_item_id(e.item).data()));
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                         auto* t = static_cast<AppIndicatorTray*>(self);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "velmora-tray-id"));
                         if (id && t->on_menu_) t->on_menu_(id);
                       }),
                       this);
      // Stored before the accelerator is set, since set_item_accelerator finds the widget through
      // this table.
      items_[index_of(e.item)] = w;
      // An accelerator that cannot be read leaves the item without a shortcut text; it does not
      // stop the tray from being built.
      if (e.accelerator) (void)set_item_accelerator(e.item, e.accelerator);
    }
    for (const auto& slot : params.order) {
      // An empty slot means a separator. An item that is named in the order but had no entry is
      // null here and gets skipped.
      GtkWidget* w = slot ? items_[index_of(*slot)] : gtk_separator_menu_item_new();
      if (!w) continue;
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    }
    gtk_widget_show_all(menu_);

    // Without a tray host the indicator falls back to a status icon and looks
    // for its icon folder on the default theme's search path; when the folder is
    // not there, libayatana-appindicator's search reads past the end of the path
    // list before it appends the folder itself. With the folder already on the
    // path the search ends on it.
    put_on_icon_search_path(dir_.string());
    // The icon is named without its extension: the first picture is velmora-tray-1, stored as
    // velmora-tray-1.png in the folder.
    ind_ = app_indicator_new_with_path(params.id.c_str(), icon_name_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                       dir_.c_str());
    if (!ind_) return std::unexpected(std::string("tray icon: the indicator could not be created"));
    app_indicator_set_icon_full(ind_, icon_name_.c_str(), title_.c_str());
    app_indicator_set_title(ind_, title_.c_str());
    app_indicator_set_menu(ind_, GTK_MENU(menu_));
    // A new indicator is passive, so it appears only now, with its menu and title in place.
    app_indicator_set_status(ind_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  // Writes the new file before switching to it, so a failed write leaves the shown icon and its
  // name as they were.
  std::expected<void, std::string> set_icon(const TrayIconImage& image) override {
    auto file = write_icon(image);
    if (!file) return std::unexpected(file.error());
    if (ind_) app_indicator_set_icon_full(ind_, icon_name_.c_str(), title_.c_str());
    // The previous picture stays until the next change: a host may still be loading it.
    while (files_.size() > 2) {
      std::error_code ec;
      // After the third picture the queue holds 1, 2 and 3: file 1 goes, 2 and 3 remain. If
      // removal fails, the file waits for the folder's own removal.
      std::filesystem::remove(files_.front(), ec);
      files_.pop_front();
    }
    return {};
  }

  // No text counts as an empty title. The stored title is also the description sent with the next
  // icon.
  std::expected<void, std::string> set_tooltip(const std::optional<std::string>& text) override {
    title_ = text.value_or("");
    if (ind_) app_indicator_set_title(ind_, title_.c_str());
    return {};
  }

  std::expected<void, std::string> set_item_text(TrayItem item, const std::string& text) override {
    auto* w = items_[index_of(item)];
    if (!w) return std::unexpected(std::string("no such tray item"));
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str());
    return {};
  }

  std::expected<void, std::string> set_item_enabled(TrayItem item, bool enabled) override {
    auto* w = items_[index_of(item)];
    if (!w) return std::unexpected(std::string("no such tray item"));
    gtk_widget_set_sensitive(w, enabled);
    return {};
  }

  std::expected<void, std::string> set_item_visible(TrayItem item, bool visible) override {
    auto* w = items_[index_of(item)];
    if (!w) return std::unexpected(std::string("no such tray item"));
    gtk_widget_set_visible(w, visible);
    return {};
  }

  // Without an accelerator, key and modifiers stay 0, which clears the shown shortcut.
  std::expected<void, std::string> set_item_accelerator(TrayItem item,
                                                        const std::optional<std::string>& accel) override {
    auto* w = items_[index_of(item)];
    if (!w) return std::unexpected(std::string("no such tray item"));
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
    if (!label || !GTK_IS_ACCEL_LABEL(label)) return std::unexpected(std::string("tray item has no accelerator label"));
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    if (accel) {
      const std::string name = gtk_accelerator_name(*accel);
      if (name.empty()) return std::unexpected("unknown accelerator " + *accel);
      gtk_accelerator_parse(name.c_str(), &key, &mods);
      // A name can have the right form and still be no key: "Ctrl+Foo" becomes "<Control>Foo", for
      // which GTK reports key 0.
      if (key == 0) return std::unexpected("unknown accelerator " + *accel);
    }
    // Shown only: the global shortcut does the work.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    return {};
  }

  // The widget and menu pointers are borrowed and hold only while the tray lives.
  AppIndicatorView view() const {
    AppIndicatorView v;
    v.icon_file = files_.empty() ? std::filesystem::path() : files_.back();
    v.icon_name = icon_name_;
    v.title = ind_ && app_indicator_get_title(ind_) ? app_indicator_get_title(ind_) : "";
    for (std::size_t i = 0; i < kTrayItemCount; ++i) v.item_widget[i] = items_[i];
    v.menu = menu_;
    return v;
  }

 private:
  // Name and queue change only after the file is written. The serial advances even on failure, so
  // no name is used twice by one tray.
  std::expected<std::filesystem::path, std::string> write_icon(const TrayIconImage& image) {
    auto png = encode_png(image);
    if (!png) return std::unexpected(png.error());
    std::string name = "velmora-tray-" + std::to_string(++serial_);
    auto path = dir_ / (name + ".png");
    if (auto w = write_file_atomic(path, *png); !w) return std::unexpected(w.error());
    icon_name_ = std::move(name);
    files_.push_back(path);
    return path;
  }

  // Null until init is nearly done, hence the tests in the setters.
  AppIndicator* ind_ = nullptr;
  GtkWidget* menu_ = nullptr;
  // Null marks an item that had no entry; the item setters answer an error for it.
  std::array<GtkWidget*, kTrayItemCount> items_{};
  std::filesystem::path dir_;
  // Oldest first; the back is the picture in use.
  std::deque<std::filesystem::path> files_;
  std::string icon_name_;
  std::string title_;
  std::uint64_t serial_ = 0;
  std::function<void(std::string_view)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
};

}  // namespace

// The object gets its final address before init runs, because the menu handlers keep that address.
// On an error the last reference goes here and the destructor cleans up.
std::expected<std::shared_ptr<TrayIndicator>, std::string> create_appindicator_tray(TrayBuildParams params) {
  auto t = std::make_shared<AppIndicatorTray>();
  if (auto r = t->init(std::move(params)); !r) return std::unexpected(r.error());
  return t;
}

// Any other kind of indicator yields an empty view.
AppIndicatorView inspect_appindicator(TrayIndicator& indicator) {
  if (auto* t = dynamic_cast<AppIndicatorTray*>(&indicator)) return t->view();
  return {};
}

double display_scale_factor(shell::Shell& app) {
  if (auto* w = app.window("main")) return w->scale_factor();
  GdkDisplay* d = gdk_display_get_default();
  if (d) {
    // A display may have no primary monitor, in which case the factor falls through to 1.
    if (GdkMonitor* m = gdk_display_get_primary_monitor(d)) return gdk_monitor_get_scale_factor(m);
  }
  return 1.0;
}

// Every part before a plus must be a known modifier, in any letter case; the last part is the key.
// "Ctrl+Shift+F5" gives "<Control><Shift>F5".
std::string gtk_accelerator_name(std::string_view accel) {
  std::string out;
  std::size_t pos = 0;
  // The bound includes the end so that "Ctrl+" comes round once more with an empty key and is
  // refused, as is an empty text.
  while (pos <= accel.size()) {
    auto plus = accel.find('+', pos);
    std::string part(accel.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos));
    std::string low = part;
    for (auto& c : low) c = static_cast<char>(g_ascii_tolower(c));
    if (plus == std::string_view::npos) {
      if (part.empty()) return {};
      // Single letters are lowered, "L" to "l", while longer key names keep their case because
      // GTK's key names depend on it.
      out += part.size() == 1 ? low : part;
      return out;
    }
    if (low == "ctrl" || low == "control") out += "<Control>";
    else if (low == "alt") out += "<Alt>";
    else if (low == "shift") out += "<Shift>";
    else if (low == "super" || low == "meta") out += "<Super>";
    else return {};
    pos = plus + 1;
  }
  return out;
}

}  // namespace velmora::tray
