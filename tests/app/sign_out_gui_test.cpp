// Sign-out in the real application: the tray's "Sign out…", clicked as a
// panel clicks it and confirmed in its dialog, while the bar is still reading
// the account (its reads of the vault are held back until the sign-out is
// done). Nothing of the account is in the pages' storage afterwards: not when
// the held reads come back, and not on disk once the pages are gone.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"
#include "support/desktop/sni_host.hpp"

using namespace velmora;
using velmora::test::FakeWatcher;
using velmora::test::pump_until;

namespace {

namespace fs = std::filesystem;

const std::string kAccountKeys = "return Object.keys(localStorage).filter((k) => k.startsWith('vt.swr.v1|')).sort()";

// The keys of the pages' local storage as the web engine keeps them on disk.
std::optional<std::vector<std::string>> stored_keys(const fs::path& webview) {
  fs::path file;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(webview / "localstorage", ec))
    if (e.path().extension() == ".localstorage") file = e.path();
  if (file.empty()) return std::nullopt;
  sqlite3* db = nullptr;
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> hold(nullptr, sqlite3_close);
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return std::nullopt;
  hold.reset(db);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT key FROM ItemTable", -1, &st, nullptr) != SQLITE_OK) return std::nullopt;
  std::vector<std::string> keys;
  while (sqlite3_step(st) == SQLITE_ROW)
    if (auto* k = sqlite3_column_text(st, 0)) keys.emplace_back(reinterpret_cast<const char*>(k));
  sqlite3_finalize(st);
  return keys;
}

bool has_prefix(const std::vector<std::string>& keys, const std::string& prefix) {
  for (const auto& k : keys)
    if (k.starts_with(prefix)) return true;
  return false;
}

// Clicks the OK button of the message dialog shown now, as the user does.
bool confirm_dialog() {
  bool clicked = false;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (clicked || !GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_visible(w)) continue;
    if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_OK)) {
      gtk_button_clicked(GTK_BUTTON(ok));
      clicked = true;
    }
  }
  g_list_free(all);
  return clicked;
}

class SignOut : public test::InProcessAppSuite {
 protected:
  static FakeWatcher* panel_;
  static fs::path webview_;
  // The bar's reads of the vault, held back while `hold_` is set.
  inline static bool hold_ = false;
  inline static std::vector<shell::Invocation>* held_ = nullptr;

  static void SetUpTestSuite() {
    if (!have_services() || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    if (!start_standin(json::object())) return;
    const auto data = use_environment({.settings = {{"onboardingDone", true}}});
    webview_ = data / "webview";
    // Signed in on the demo back end from the start.
    std::ofstream(data / "auth.json")
        << R"({"mock-user":"{\"id\":\"demo-user\",\"email\":\"demo@velmora.test\",\"accessToken\":\"stub-value\",\"name\":\"\",\"avatarUrl\":\"\"}"})";
    panel_ = new FakeWatcher();
    if (!panel_->connected() || !panel_->start()) return;
    app_ = test::start_app_in_process();
    if (!app_) return;
    held_ = new std::vector<shell::Invocation>();
    app_->invoke_handler = [app = app_](shell::Invocation&& inv) {
      if (hold_ && inv.window_label == "main" && inv.command == "kv_get") {
        held_->push_back(std::move(inv));
        return true;
      }
      return app::invoke_handler(*app, std::move(inv));
    };
  }

  void SetUp() override {
    VELMORA_REQUIRE_SERVICE("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(panel_, nullptr);
    require_app();
  }
};

FakeWatcher* SignOut::panel_ = nullptr;
fs::path SignOut::webview_;

TEST_F(SignOut, FromTheTrayWhileTheBarReadsTheAccountLeavesNothingOfIt) {
  ASSERT_TRUE(pump_until([&] { return win("main").is_visible(); }, std::chrono::seconds(60)));
  ASSERT_EQ(wait_for("main", kAccountKeys, [](const json& v) { return v.size() == 1; }),
            json::array({"vt.swr.v1|demo-user|-|profile"}));

  // The bar reads the account again (its copy has aged), and the vault is slow to answer.
  ASSERT_EQ(eval("main",
                 "localStorage.setItem('vt.swr.v1|demo-user|-|profile', JSON.stringify({ v: {}, at: 1 }));"
                 "return true;"),
            true);
  hold_ = true;
  app_->emit_to("main", "vt://auth", nullptr);
  // It reads the vault (held back), or, with a user it keeps in memory, fetches at once.
  ASSERT_TRUE(pump_until([&] {
    return !held_->empty() ||
           eval("main", "return JSON.parse(localStorage.getItem('vt.swr.v1|demo-user|-|profile') ?? 'null')?.at") != 1;
  })) << "the bar did not read the account again";

  // Meanwhile the tray's "Sign out…", confirmed.
  ASSERT_FALSE(panel_->registered.empty()) << "the tray did not register with the panel";
  const std::string item = panel_->registered.front().first;
  int sign_out = -1;
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : test::read_tray_menu(*panel_, item))
      if (e.label.starts_with("Sign out")) sign_out = e.id;
    return sign_out >= 0;
  })) << "no Sign out in the tray's menu";
  ASSERT_TRUE(test::click_tray_menu(*panel_, item, sign_out));
  ASSERT_TRUE(pump_until(confirm_dialog)) << "no confirmation asked";
  ASSERT_TRUE(pump_until([&] { return win("login").is_visible(); }, std::chrono::seconds(60)));
  EXPECT_EQ(wait_for("login", kAccountKeys, [](const json& v) { return v.empty(); }), json::array());

  // The reads come back with what the vault held when they were asked.
  hold_ = false;
  std::vector<std::shared_ptr<shell::Reply>> answers;
  for (auto& inv : *held_) {
    answers.push_back(inv.reply);
    app::invoke_handler(*app_, std::move(inv));
  }
  held_->clear();
  ASSERT_TRUE(pump_until([&] {
    for (const auto& a : answers)
      if (!a->answered()) return false;
    return true;
  }));
  // The answers reach the page before this script does; one turn of its task
  // queue later, what they set off on promises has run.
  EXPECT_EQ(eval("main", "await new Promise((ok) => setTimeout(ok, 0));" + kAccountKeys), json::array());
  EXPECT_EQ(eval("login", kAccountKeys), json::array());

  // On disk: once a mark written after all of this is there, everything before it is too.
  ASSERT_EQ(eval("main", "localStorage.setItem('vt-test-mark', 'after sign-out'); return true;"), true);
  std::vector<std::string> on_disk;
  ASSERT_TRUE(pump_until([&] {
    auto keys = stored_keys(webview_);
    if (!keys) return false;
    on_disk = *keys;
    return std::find(on_disk.begin(), on_disk.end(), "vt-test-mark") != on_disk.end();
  })) << "the pages' storage was not written to disk";
  EXPECT_FALSE(has_prefix(on_disk, "vt.swr.v1|"));

  // The pages go, as at the exit: nothing of the account comes back.
  app_->request_exit(0);
  ASSERT_TRUE(pump_until([&] { return app_->windows().empty(); }));
  auto after = stored_keys(webview_);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(has_prefix(*after, "vt.swr.v1|"));
}

}  // namespace
