// The real indicator under Xvfb (no tray host: it must come up without one),
// and the menu's actions through real menu-item activation.
#include "desktop/tray/appindicator_tray.hpp"
#include "desktop/tray/commands.hpp"
#include "desktop/tray/main_post.hpp"
#include "desktop/tray/menu.hpp"
#include "desktop/tray/tray.hpp"

#include "storage/appstate/state.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <cstring>

using namespace velmora;
using namespace velmora::tray;
using velmora::test::pump_until;

namespace {

// One sent event. The target is empty for emit() and holds the window's label for emit_to().
struct Sent {
  std::string target, event;
  bool operator==(const Sent&) const = default;
};

// A shell that also records the events it sends.
class RecordingShell : public shell::Shell {
 public:
  using Shell::Shell;
  void emit(std::string_view event, const ojson& payload) override {
    record("", event);
    Shell::emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const ojson& payload) override {
    record(label, event);
    Shell::emit_to(label, event, payload);
  }
  // Hands over the events so far and empties the list, so the next check sees only what came after
  // this call.
  std::vector<Sent> take() {
    std::lock_guard lock(mu_);
    return std::exchange(sent_, {});
  }

 private:
  void record(std::string_view target, std::string_view event) {
    std::lock_guard lock(mu_);
    sent_.push_back({std::string(target), std::string(event)});
  }
  std::mutex mu_;
  std::vector<Sent> sent_;
};

// Three hidden windows, with the web view's data kept in a folder chosen by the caller.
shell::AppConfig config(const std::string& data_dir) {
  shell::AppConfig c;
  c.identifier = "com.velmora.desktop.traytest";
  c.product_name = "Velmora";
  c.version = "0.0.0";
  c.webview_data_dir = data_dir;
  shell::WindowConfig main{.label = "main", .url = "index.html", .title = "Main", .width = 200, .height = 100};
  shell::WindowConfig settings{
      .label = "settings", .url = "index.html", .title = "Settings", .width = 300, .height = 200};
  shell::WindowConfig login{.label = "login", .url = "index.html", .title = "Login", .width = 300, .height = 200};
  // Has to come before the list is filled, because the list holds copies of the three windows.
  main.visible = settings.visible = login.visible = false;
  c.windows = {main, settings, login};
  return c;
}

// Looks through the toplevel windows for a visible dialog with this title and returns null if
// there is none, which lets callers poll with it. Hidden dialogs are skipped, so one left over
// from an earlier round is not taken for the new one.
GtkWidget* find_dialog(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    // A window may have no title; the null test further down has to come before the comparison.
    const char* t = gtk_window_get_title(GTK_WINDOW(w));
    if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(w) && t && title == t) found = w;
  }
  // Frees the list alone; the windows in it still belong to GTK.
  g_list_free(all);
  return found;
}

// The dialog's buttons in order, " (danger)" after those the theme draws in its danger colour.
std::vector<std::string> button_labels(GtkWidget* dialog) {
  std::vector<std::string> out;
  GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  GList* kids = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = kids; l; l = l->next)
    if (GTK_IS_BUTTON(l->data))
      out.emplace_back(std::string(gtk_button_get_label(GTK_BUTTON(l->data))) +
                       (gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(l->data)),
                                                    GTK_STYLE_CLASS_DESTRUCTIVE_ACTION)
                            ? " (danger)"
                            : ""));
  g_list_free(kids);
  return out;
}

// Builds the real indicator on a real shell, while the actions behind the menu are replaced by
// counters. A test picks a menu item, pumps the loop where work is posted, and then reads the
// counters and the events the shell recorded.
class TrayGui : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    app_ = std::make_unique<RecordingShell>(config((dir_.path() / "webview").string()));
    ASSERT_TRUE(app_->init_gtk());
    // This thread owns the main context, as the running loop would: closures
    // posted from other threads wait for it instead of running where posted.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    owns_context_ = true;
    for (const auto& cfg : app_->config().windows) ASSERT_TRUE(app_->create_window(cfg).has_value());
    // Notes the exit code and refuses to exit. A request without a code is stored as -1, which
    // keeps it apart from a plain 0 and from the initial -100.
    app_->on_run_event = [this](shell::RunEvent& ev) {
      if (ev.kind == shell::RunEvent::Kind::ExitRequested) {
        exit_code_ = ev.code.value_or(-1);
        ev.prevent = true;  // keep the windows for the next checks
      }
    };
    // These flags outlive a single test: the quit test leaves one set and the call test the other,
    // so each test starts by clearing both.
    app::app_ready().store(false);
    app::quit_requested().store(false);

    // The host is installed before the tray is built, so a pick finds these callbacks in place.
    TrayHost h;
    h.show_main_window = [this](shell::Shell&) { ++show_main_; };
    h.show_login_window = [this](shell::Shell&) { ++show_login_; };
    h.open_settings_panel = [this](shell::Shell&) { ++settings_; };
    h.start_from_tray = [this](shell::Shell&) { ++starts_; };
    // Runs the work on the calling thread instead of a pool, so its effects can be checked right
    // after the pick. The counter shows that it came this way.
    h.run_blocking = [this](std::function<void()> work) {
      ++pooled_;
      work();
    };
    h.confirm_sign_out = [this](shell::Shell&, const std::function<shell::DialogAnswer()>& ask,
                                const std::optional<std::string>& ok) {
      auto a = ask();
      // Locked only after ask() has returned. The test takes the same mutex while it waits for the
      // answer, so holding it during the question could block the thread that has to answer.
      std::lock_guard lock(mu_);
      answer_ = a;
      ok_label_ = ok;
    };
    set_tray_host(std::move(h));

    manage_tray(*app_);
    auto built = build_tray(*app_, create_appindicator_tray, [this] { return display_scale_factor(*app_); });
    ASSERT_TRUE(built.has_value()) << built.error();
    // A second reference to the tray's own icon, used to look inside it. The icon lives until both
    // this and the record have let go.
    indicator_ = tray_state(*app_)->record->icon;
  }
  // The host goes first because its callbacks capture this fixture, then the indicator and the
  // app. The main context is released last, as the others were set up on it.
  void TearDown() override {
    set_tray_host({});
    indicator_.reset();
    app_.reset();
    if (owns_context_) g_main_context_release(nullptr);
  }

  // Takes a new snapshot on each call, since the title and the icon file change with the tray's
  // state.
  AppIndicatorView view() { return inspect_appindicator(*indicator_); }
  // The widgets are stored by the numeric value of TrayItem, not by their position in the menu.
  GtkWidget* item(TrayItem i) { return GTK_WIDGET(view().item_widget[static_cast<std::size_t>(i)]); }
  void pick(TrayItem i) { gtk_menu_item_activate(GTK_MENU_ITEM(item(i))); }
  void settle() {
    pump_until([] { return false; }, std::chrono::seconds(1));
  }

  // Set while the fixture is constructed, before SetUp builds the tray, so the expected labels are
  // the Portuguese ones.
  test::ScopedEnv lang_{"LANGUAGE", "pt_BR"};
  test::TempDir dir_;
  // Declared after dir_, whose path it needs. It makes the indicator's picture folder land inside
  // the test's own directory.
  test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().c_str()};
  std::unique_ptr<RecordingShell> app_;
  bool owns_context_ = false;
  std::shared_ptr<TrayIndicator> indicator_;
  std::atomic<int> show_main_{0}, show_login_{0}, settings_{0}, starts_{0}, pooled_{0};
  // -100 means that no exit has been asked for; the handler stores -1 when a request has no code.
  std::atomic<int> exit_code_{-100};
  std::mutex mu_;
  std::optional<shell::DialogAnswer> answer_;
  std::optional<std::string> ok_label_;
};

}  // namespace

// Follows one indicator through its life: first state, accelerator, pictures, menu changes, and
// the removal of its files.
TEST_F(TrayGui, IndicatorComesUpWithMenuIconAndTooltip) {
  auto v = view();
  EXPECT_EQ(v.title, "Velmora 0.3.31 — desligado");

  // Menu order, labels, separators.
  std::vector<std::string> labels;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(v.menu));
  for (GList* l = kids; l; l = l->next)
    labels.emplace_back(GTK_IS_SEPARATOR_MENU_ITEM(l->data) ? "--" : gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
  // Frees the list only; the menu keeps its items.
  g_list_free(kids);
  const std::vector<std::string> expected = {"Entrar…",        "Traduzir",     "Nova reunião…",  "Entrar numa reunião…",
                                             "Fazer ligação…", "Mostrar ilha", "Ajustes…",       "--",
                                             "Sair da conta…", "--",           "Sair do Velmora"};
  EXPECT_EQ(labels, expected);
  EXPECT_FALSE(gtk_widget_get_sensitive(item(TrayItem::signOut)));
  EXPECT_TRUE(gtk_widget_get_sensitive(item(TrayItem::toggle)));

  // The call item shows its accelerator until the desktop refuses the shortcut.
  auto accel = [&] {
    // Stays 0 when the label has no accelerator, which is what the check after the removal looks
    // for.
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item(TrayItem::call)))), &key, &mods);
    return std::make_pair(key, static_cast<int>(mods));
  };
  // GDK's name for Alt is Mod1, so this is Ctrl+Alt+L.
  EXPECT_EQ(accel(), std::make_pair(guint(GDK_KEY_l), static_cast<int>(GDK_CONTROL_MASK | GDK_MOD1_MASK)));
  remove_call_accelerator(*app_);
  EXPECT_EQ(accel().first, 0u);

  // The icon file holds exactly the drawn pixels.
  auto check_icon = [&](TrayTone tone) {
    auto now = view();
    GError* err = nullptr;
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(now.icon_file.c_str(), &err);
    ASSERT_NE(pb, nullptr) << (err ? err->message : "");
    const auto img = draw_tray_icon(display_scale_factor(*app_), tone);
    // The comparison below reads img.width * 4 bytes per row, so a picture of another width has to
    // stop the check here.
    ASSERT_EQ(gdk_pixbuf_get_width(pb), static_cast<int>(img.width));
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pb));
    // Rows in a pixbuf may be padded, so its stride can be larger than width * 4. That is why the
    // pixels are compared row by row and not as one block.
    const int stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* px = gdk_pixbuf_get_pixels(pb);
    for (std::uint32_t y = 0; y < img.height; ++y)
      ASSERT_EQ(0, std::memcmp(px + y * stride, &img.pixels[y * img.width * 4], img.width * 4)) << "row " << y;
    g_object_unref(pb);
    EXPECT_EQ(now.icon_name, now.icon_file.stem().string());
  };
  check_icon(TrayTone::off);
  const auto first = view().icon_file;
  // The file lies in a folder of its own directly under XDG_RUNTIME_DIR, two steps up from the
  // file.
  EXPECT_EQ(first.parent_path().parent_path(), dir_.path());

  // Each change installs a new name; old pictures are cleared away.
  for (const char* tone : {"warn", "busy", "alert"}) apply_tray_tone(*app_, tone);
  check_icon(TrayTone::alert);
  // The name has to differ for each picture. The first file must be gone as well, so changes do
  // not pile up files.
  EXPECT_NE(view().icon_file, first);
  EXPECT_FALSE(std::filesystem::exists(first));

  // The state logic reaches the real menu.
  update_tray_menu(*app_, false, false);
  for (auto i : {TrayItem::toggle, TrayItem::show, TrayItem::settings, TrayItem::createRoom, TrayItem::joinRoom,
                 TrayItem::call, TrayItem::signOut})
    EXPECT_FALSE(gtk_widget_get_sensitive(item(i))) << tray_item_id(i);
  EXPECT_TRUE(gtk_widget_get_sensitive(item(TrayItem::login)));
  EXPECT_TRUE(gtk_widget_get_sensitive(item(TrayItem::quit)));
  EXPECT_EQ(view().title, "Velmora 0.3.31 — entre na sua conta");
  apply_phase_to_tray(*app_, true, true, true);
  // While translation runs, the toggle offers the opposite action, so its label is the "off" text.
  EXPECT_EQ(std::string(gtk_menu_item_get_label(GTK_MENU_ITEM(item(TrayItem::toggle)))), "Parar tradução");
  EXPECT_EQ(view().title, "Velmora 0.3.31 — traduzindo");

  // The picture folder goes with the indicator.
  const auto folder = view().icon_file.parent_path();
  // The record and the fixture each hold a reference; the folder is removed only when the second
  // one is gone, on the next line.
  tray_state(*app_)->record.reset();
  indicator_.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// Each pick is checked through the counters and the recorded events. No pumping is needed, because
// these actions run within the pick itself.
TEST_F(TrayGui, MenuPicksReachTheirActions) {
  pick(TrayItem::toggle);
  // Starting translation goes through run_blocking, which here does the work at once, so the start
  // is already counted.
  EXPECT_EQ(pooled_.load(), 1);
  EXPECT_EQ(starts_.load(), 1);

  pick(TrayItem::show);
  EXPECT_EQ(show_main_.load(), 1);
  pick(TrayItem::login);
  EXPECT_EQ(show_login_.load(), 1);

  // Throws away earlier events so that the comparison below sees just the two room events.
  app_->take();
  pick(TrayItem::createRoom);
  pick(TrayItem::joinRoom);
  // One from the show item above and one from each room item: both bring the main window forward
  // before a room can be handled.
  EXPECT_EQ(show_main_.load(), 3);
  EXPECT_EQ(app_->take(), (std::vector<Sent>{{"", "vt://create-room"}, {"", "vt://join-room"}}));

  // Unknown ids do nothing.
  on_tray_menu(*app_, "copy-link");
  // Ids are compared with their letter case, so "Toggle" is not "toggle" and the start count stays
  // at 1.
  on_tray_menu(*app_, "Toggle");
  EXPECT_EQ(starts_.load(), 1);
  EXPECT_TRUE(app_->take().empty());

  // A left click's release on the icon brings the bar forward; nothing else does.
  on_tray_icon_event(*app_, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, false});
  on_tray_icon_event(*app_, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, true});
  // Neither the press of the left button nor the release of the right one adds to the count of 3.
  EXPECT_EQ(show_main_.load(), 3);
  on_tray_icon_event(*app_, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
  EXPECT_EQ(show_main_.load(), 4);
}

// The same pick is made before and after the ready flag is set. Both times the main window is
// asked for, but only a ready app sends the event that opens the phone panel.
TEST_F(TrayGui, CallDependsOnReadiness) {
  // Not ready: the sign-in window comes forward and no dialer opens.
  pick(TrayItem::call);
  EXPECT_EQ(show_main_.load(), 1);
  EXPECT_TRUE(app_->take().empty());
  app::app_ready().store(true);
  pick(TrayItem::call);
  EXPECT_EQ(show_main_.load(), 2);
  // Sent to the main window by its label, unlike the room events, which have no target.
  EXPECT_EQ(app_->take(), (std::vector<Sent>{{"main", "vt://phone-open"}}));
  // The global shortcut calls it from another thread: the work is posted.
  std::thread([this] { open_phone_panel(*app_); }).join();
  // The thread has ended by now, but its work is still waiting: this thread owns the main context,
  // so the posted closure runs only when the loop is pumped here.
  ASSERT_TRUE(pump_until([&] { return show_main_.load() == 3; }));
  EXPECT_EQ(app_->take(), (std::vector<Sent>{{"main", "vt://phone-open"}}));
  pick(TrayItem::settings);
  EXPECT_EQ(settings_.load(), 1);
}

TEST_F(TrayGui, QuitSetsTheFlagAndAsksToExitWithZero) {
  pick(TrayItem::quit);
  // The flag is set during the pick, whereas the exit request is waited for below.
  EXPECT_TRUE(app::quit_requested().load());
  // Any value other than -100 shows that the request has arrived; the fixture refuses it, so the
  // app stays alive for TearDown.
  ASSERT_TRUE(pump_until([&] { return exit_code_.load() != -100; }));
  EXPECT_EQ(exit_code_.load(), 0);
}

// Changes the texts after the tray has been built, so the dialog passes only if it reads them when
// it opens.
TEST_F(TrayGui, SignOutAsksWithTheTextsInForce) {
  TrayTexts t = default_tray_texts("en");
  t.signOutTitle = "Leave account";
  t.signOutOk = "Leave now";
  apply_tray_texts(*app_, t);
  struct Case {
    GtkResponseType response;
    shell::DialogAnswer::Kind kind;
    const char* text;
  };
  // Closing the dialog's window counts as cancelling. The button's text comes back only with a
  // confirmation.
  const Case cases[] = {
      {GTK_RESPONSE_OK, shell::DialogAnswer::Kind::Custom, "Leave now"},
      {GTK_RESPONSE_CANCEL, shell::DialogAnswer::Kind::Cancel, ""},
      {GTK_RESPONSE_DELETE_EVENT, shell::DialogAnswer::Kind::Cancel, ""},
  };
  for (const auto& c : cases) {
    {
      // Clears the last round's answer, which would otherwise end the wait at once. The block
      // frees the mutex before the pick and the pumping, both of which may lead to code that locks
      // it.
      std::lock_guard lock(mu_);
      answer_.reset();
    }
    pick(TrayItem::signOut);  // returns at once: the question waits on the blocking pool
    GtkWidget* dialog = nullptr;
    // The assignment inside the condition keeps the dialog that was found for the checks after the
    // wait.
    ASSERT_TRUE(pump_until([&] { return (dialog = find_dialog("Leave account")) != nullptr; }));
    EXPECT_EQ(button_labels(dialog), (std::vector<std::string>{"Cancel", "Leave now (danger)"}));
    gchar* message = nullptr;
    // Reading a string property this way returns a copy, which has to be freed.
    g_object_get(dialog, "text", &message, nullptr);
    EXPECT_STREQ(message, "Sign out of your Velmora account on this computer? Translation stops.");
    g_free(message);
    // Answers as the user would: the response ends the question, and the fixture's
    // confirm_sign_out stores the result.
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(pump_until([&] {
      std::lock_guard lock(mu_);
      return answer_.has_value();
    }));
    std::lock_guard lock(mu_);
    EXPECT_EQ(answer_->kind, c.kind);
    EXPECT_EQ(answer_->text, c.text);
    // The label is also passed beside the question, so it is the same in the cancelled rounds.
    EXPECT_EQ(ok_label_, "Leave now");
  }
}

TEST_F(TrayGui, ChangesApplyLaterInPostingOrder) {
  // Even from the main thread a change waits for the loop: the command has
  // answered before it runs.
  auto warn = set_tray_tone_command({{"tone", "warn"}});
  ASSERT_TRUE(warn.has_value());
  // The change is copied into the closure, which may run after this statement has finished.
  post_to_main([this, fn = *warn] { fn(*app_); });
  // Nothing has pumped the loop yet, so the tone is still the one the tray started with.
  EXPECT_EQ(tray_tone_state(*app_).first, TrayTone::off);
  ASSERT_TRUE(pump_until([&] { return tray_tone_state(*app_).first == TrayTone::warn; }));

  // A refresh posted before a tone is replaced by it; one posted after replaces it.
  auto busy = set_tray_tone_command({{"tone", "busy"}});
  ASSERT_TRUE(busy.has_value());
  std::atomic<bool> done{false};
  // All three are posted by one thread, so their order is fixed: refresh, tone, marker. Once the
  // marker has run, the two before it have run too.
  std::thread([&] {
    post_to_main([this] { refresh_tray(*app_, true); });
    post_to_main([this, fn = *busy] { fn(*app_); });
    post_to_main([&] { done = true; });
  }).join();
  ASSERT_TRUE(pump_until([&] { return done.load(); }));
  EXPECT_EQ(tray_tone_state(*app_).first, TrayTone::busy);
  // The refresh set this title, and the later tone left it alone: a tone replaces the icon's
  // colour, not the text.
  EXPECT_EQ(view().title, "Velmora 0.3.31 — traduzindo");
}
