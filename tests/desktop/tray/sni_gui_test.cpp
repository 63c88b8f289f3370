// Our status-notifier item on the test bus, seen from a fake watcher that
// also plays the tray host: registration (again after the watcher restarts),
// the picture as pixels, the tooltip, the left click, and the menu over the
// dbusmenu protocol.
#include "desktop/tray/icon.hpp"
#include "desktop/tray/menu.hpp"
#include "desktop/tray/sni_tray.hpp"

#include "desktop/shell/gui_support.hpp"
#include "support/services.hpp"
#include "support/desktop/sni_host.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::tray;
using velmora::test::FakeWatcher;
using velmora::test::MenuEntry;
using velmora::test::pump_until;

namespace {

// Runs the tray and its fake host on one main context. SetUp ends only after the first
// registration has arrived, so a test can talk to the item at once and finds that registration
// already in host_.registered.
class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    // Noted right after the acquire, because TearDown also runs when a later assertion ends SetUp
    // early, and a context may be released only by the thread that acquired it.
    owns_context_ = true;
    ASSERT_TRUE(host_.connected());
    // The watcher is up before the tray is created, so the item finds it on its first attempt.
    ASSERT_TRUE(host_.start());
    TrayBuildParams p;
    p.id = "vt-tray";
    p.image = draw_tray_icon_at(24, TrayTone::off);
    p.tooltip = "Velmora 0.3.31 — desligado";
    p.entries = {{
        {TrayItem::toggle, "Traduzir", true, std::nullopt},
        {TrayItem::show, "Mostrar ilha", true, std::nullopt},
        {TrayItem::settings, "Ajustes…", true, std::nullopt},
        {TrayItem::login, "Entrar…", true, std::nullopt},
        {TrayItem::createRoom, "Nova reunião…", true, std::nullopt},
        {TrayItem::joinRoom, "Entrar numa reunião…", true, std::nullopt},
        {TrayItem::call, "Fazer ligação…", true, std::string("Ctrl+Alt+L")},
        {TrayItem::signOut, "Sair da conta…", false, std::nullopt},
        {TrayItem::quit, "Sair do Velmora", true, std::nullopt},
    }};
    // The entries above carry the texts and states; the order shown comes from here. The toggle is
    // given first, yet the menu test finds it second, after the sign-in item.
    p.order = tray_menu_order();
    // Both callbacks capture the fixture and append to its vectors, so the tray has to be gone
    // before the fixture is.
    p.on_menu = [this](std::string_view id) { picked_.emplace_back(id); };
    p.on_icon_event = [this](const TrayIconEvent& e) { icon_events_.push_back(e); };
    auto t = create_sni_tray(std::move(p));
    ASSERT_TRUE(t.has_value()) << t.error();
    tray_ = *t;
    name_ = sni_bus_name(*tray_);
    ASSERT_FALSE(name_.empty());
    // The item answers under its name once it owns it, and registers then.
    ASSERT_TRUE(pump_until([&] { return !host_.registered.empty(); }));
  }
  // The tray goes first, while this thread still owns the main context it was built on.
  void TearDown() override {
    tray_.reset();
    if (owns_context_) g_main_context_release(nullptr);
  }

  std::vector<MenuEntry> menu() { return test::read_tray_menu(host_, name_); }
  std::string tooltip_title() { return host_.tooltip_title(name_); }

  FakeWatcher host_;
  bool owns_context_ = false;
  std::shared_ptr<TrayIndicator> tray_;
  std::string name_;
  std::vector<std::string> picked_;
  std::vector<TrayIconEvent> icon_events_;
};

}  // namespace

// SetUp leaves one registration. Restarting the watcher must add a second one under the same bus
// name, without any call to the tray from the test.
TEST_F(SniTrayTest, RegistersWithTheWatcherAndAgainWhenItComesBack) {
  ASSERT_EQ(host_.registered.size(), 1u);
  EXPECT_EQ(host_.registered[0].first, name_);
  host_.stop();
  ASSERT_TRUE(host_.start());
  // The list is not emptied by the restart, so the new registration is its second entry, at index
  // 1.
  ASSERT_TRUE(pump_until([&] { return host_.registered.size() == 2; }));
  EXPECT_EQ(host_.registered[1].first, name_);
}

TEST_F(SniTrayTest, PictureTooltipAndLeftClick) {
  // The property comes back as a reference owned by the caller, hence the unref once it has been
  // read.
  GVariant* is_menu = host_.property(name_, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));  // a left click activates, the menu is for the right button
  g_variant_unref(is_menu);
  GVariant* menu_path = host_.property(name_, "Menu");
  ASSERT_NE(menu_path, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), kSniMenuPath);
  g_variant_unref(menu_path);

  // The drawn picture, as 32-bit ARGB in network byte order.
  auto pixmap = [&] {
    // A picture of another size yields an empty vector, so the comparison with the expected bytes
    // fails on a wrong size as well as on wrong pixels.
    auto p = host_.icon_pixmap(name_);
    return p.width == 24 && p.height == 24 ? p.argb : std::vector<std::uint8_t>();
  };
  const auto off = draw_tray_icon_at(24, TrayTone::off);
  ASSERT_EQ(pixmap(), sni_argb_pixels(off));
  // Alpha first, then red, green, blue.
  EXPECT_EQ(sni_argb_pixels(TrayIconImage{{10, 20, 30, 200, 1, 2, 3, 4}, 2, 1}),
            (std::vector<std::uint8_t>{200, 10, 20, 30, 4, 1, 2, 3}));

  // The counters are hooked up before the first change, otherwise a signal sent early could be
  // missed and the wait below would run out.
  int new_icon = 0, new_tooltip = 0;
  host_.count("NewIcon", &new_icon);
  host_.count("NewToolTip", &new_tooltip);
  ASSERT_TRUE(tray_->set_icon(draw_tray_icon_at(24, TrayTone::alert)).has_value());
  // The signal tells the host to read the picture again, so the new pixels are checked only after
  // it has arrived. Exactly one signal is expected for one change.
  ASSERT_TRUE(pump_until([&] { return new_icon == 1; }));
  EXPECT_EQ(pixmap(), sni_argb_pixels(draw_tray_icon_at(24, TrayTone::alert)));

  EXPECT_EQ(tooltip_title(), "Velmora 0.3.31 — desligado");
  ASSERT_TRUE(tray_->set_tooltip(std::string("Velmora 0.3.31 — traduzindo")).has_value());
  ASSERT_TRUE(pump_until([&] { return new_tooltip == 1; }));
  EXPECT_EQ(tooltip_title(), "Velmora 0.3.31 — traduzindo");

  // The host's left click (Activate) is the left button's release on the icon.
  ASSERT_NE(host_.call(name_, kSniItemPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 5)),
            nullptr);
  // Nothing is pumped between the call and this check: the click must have been delivered by the
  // time Activate is answered.
  ASSERT_EQ(icon_events_.size(), 1u);
  EXPECT_EQ(icon_events_[0].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(icon_events_[0].button, TrayIconEvent::Button::Left);
  EXPECT_TRUE(icon_events_[0].released);
}

// Reads the menu as a tray host would, changes three items, and then clicks one through the
// protocol.
TEST_F(SniTrayTest, MenuOverDbusmenu) {
  // An entry written without a second value is expected to be enabled. Only the sign-out item is
  // not, because SetUp built it with false. "--" stands for a separator and takes up an index like
  // any other entry.
  const std::vector<MenuEntry> expected = {{"Entrar…"},
                                           {"Traduzir"},
                                           {"Nova reunião…"},
                                           {"Entrar numa reunião…"},
                                           {"Fazer ligação…"},
                                           {"Mostrar ilha"},
                                           {"Ajustes…"},
                                           {"--"},
                                           {"Sair da conta…", false},
                                           {"--"},
                                           {"Sair do Velmora"}};
  // The menu is exported once the bus connection of its server is up.
  std::vector<MenuEntry> m;
  // m is refilled on every round and keeps the last menu read; its ids are needed for the click
  // further down.
  ASSERT_TRUE(pump_until([&] {
    m = menu();
    return !m.empty();
  }));
  ASSERT_EQ(m, expected);

  // Changes reach the host; a click is the item's pick.
  ASSERT_TRUE(tray_->set_item_text(TrayItem::toggle, "Parar tradução").has_value());
  ASSERT_TRUE(tray_->set_item_enabled(TrayItem::signOut, true).has_value());
  ASSERT_TRUE(tray_->set_item_enabled(TrayItem::show, false).has_value());
  // The three changes may reach the host one by one, so the whole menu is read again until all of
  // them show. The size is compared first because the indexes 1 (toggle), 8 (sign out) and 5
  // (show) are read after it.
  ASSERT_TRUE(pump_until([&] {
    auto now = menu();
    return now.size() == expected.size() && now[1].label == "Parar tradução" && now[8].enabled && !now[5].enabled;
  }));
  // The id stems from the menu read before the changes, so this also relies on an item keeping its
  // id when its text changes. The arguments are the id, the kind of event, its data and a
  // timestamp of 0.
  ASSERT_NE(host_.call(name_, kSniMenuPath, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", m[1].id, "clicked", g_variant_new_int32(0), 0u)),
            nullptr);
  ASSERT_TRUE(pump_until([&] { return !picked_.empty(); }));
  EXPECT_EQ(picked_, std::vector<std::string>{"toggle"});
}
