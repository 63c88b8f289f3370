// Every window's page comes, hidden windows' included: the application's start
// makes one shown window and several hidden ones at once, all sharing one web
// process, and that process can go away under them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/shell/gui_support.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using namespace velmora::shell;
using velmora::test::run_js;

namespace {

// The bar and the hidden windows of a start, each on a page of its own address.
constexpr const char* kHiddenLabels[] = {"settings", "login", "agenda", "sala", "captions"};

AppConfig start_config(const std::string& data_dir) {
  AppConfig c;
  c.identifier = "com.velmora.desktop.test";
  c.product_name = "Velmora";
  c.version = "0.0.0";
  c.pages = embedded_files();
  c.webview_data_dir = data_dir;
  c.windows.push_back({.label = "main", .url = "index.html?main", .title = "main", .width = 300, .height = 200});
  c.permitted_labels = {"main"};
  for (const char* l : kHiddenLabels) {
    WindowConfig w{.label = l, .url = std::string("index.html?") + l, .title = l, .width = 300, .height = 200};
    w.visible = false;
    c.windows.push_back(w);
    c.permitted_labels.insert(l);
  }
  return c;
}

class PageLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    shell_ = std::make_unique<Shell>(start_config((dir_.path() / "webview").string()));
    ASSERT_TRUE(shell_->init_gtk());
    // All at once, as the application's start makes them.
    for (const auto& cfg : shell_->config().windows) ASSERT_TRUE(shell_->create_window(cfg).has_value());
  }
  void TearDown() override { shell_.reset(); }

  // Every window runs its own page: loaded, answering scripts, at its address.
  void expect_every_page() {
    for (auto* w : shell_->windows()) {
      SCOPED_TRACE(w->label());
      ASSERT_TRUE(velmora::test::wait_loaded(*w));
      ASSERT_TRUE(velmora::test::wait_answering(*w));
      auto r = run_js(*w, "return location.search");
      ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
      EXPECT_EQ(r->value, "?" + w->label());
    }
  }

  velmora::test::TempDir dir_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(PageLoads, EveryWindowsPageComesAtTheStart) { expect_every_page(); }

// The load events of every window's view, in the order they came.
class LoadEventLog {
 public:
  explicit LoadEventLog(Shell& shell) {
    for (auto* w : shell.windows()) {
      auto& tag = tags_.emplace_back(std::make_unique<Tag>(Tag{this, w->label(), w->web_view()}));
      g_signal_connect(w->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                         auto* t = static_cast<Tag*>(data);
                         t->log->events_.emplace_back(t->label, e);
                       }),
                       tag.get());
    }
  }
  ~LoadEventLog() {
    for (auto& t : tags_) g_signal_handlers_disconnect_by_data(t->view, t.get());
  }
  // Where the window's first `event` stands in the order; none when it never came.
  std::optional<size_t> first(const std::string& label, WebKitLoadEvent event) const {
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i].first == label && events_[i].second == event) return i;
    return std::nullopt;
  }

 private:
  struct Tag {
    LoadEventLog* log;
    std::string label;
    void* view;
  };
  std::vector<std::unique_ptr<Tag>> tags_;
  std::vector<std::pair<std::string, WebKitLoadEvent>> events_;
};

// The other views share the first view's web process, and their pages start
// loading only once the first view's page has committed there: a page of
// another view that came before the first view's load reached the process
// was dropped after it had finished.
TEST_F(PageLoads, TheOtherViewsLoadOnceTheFirstViewsPageCommitted) {
  // No load event has come yet: the windows were just made, and the main
  // loop has not turned since.
  LoadEventLog log(*shell_);
  ASSERT_NO_FATAL_FAILURE(expect_every_page());
  const auto committed = log.first("main", WEBKIT_LOAD_COMMITTED);
  ASSERT_TRUE(committed);
  for (const char* label : kHiddenLabels) {
    const auto started = log.first(label, WEBKIT_LOAD_STARTED);
    ASSERT_TRUE(started) << label;
    EXPECT_GT(*started, *committed) << label;
  }
}

// The shared web process goes away after the pages came: the web engine loads
// none of them again by itself when the shell asked for the end, and a hidden
// view never when the network process did; every window loads its page again.
TEST_F(PageLoads, EveryPageComesBackWhenItsWebProcessGoes) {
  ASSERT_NO_FATAL_FAILURE(expect_every_page());
  Window& bar = *shell_->window("main");
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(bar.web_view()));
  for (auto* w : shell_->windows())
    ASSERT_TRUE(velmora::test::pump_until([&] { return !w->page_loaded(); })) << w->label();
  expect_every_page();
  EXPECT_FALSE(shell_->window("settings")->is_visible());
}

// A page loaded while its window was hidden hears from the shell when the
// window is shown and hidden again, whatever the web engine tells it
// (document.visibilityState stayed "hidden" after such a showing).
TEST_F(PageLoads, APageHearsItsWindowShownAndHidden) {
  ASSERT_NO_FATAL_FAILURE(expect_every_page());
  Window& settings = *shell_->window("settings");
  auto r = run_js(settings,
                  "window.__heard = []; await __VELMORA__.window.onShown(e => __heard.push(e.payload));"
                  "return __VELMORA__.window.isShown()");
  ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
  EXPECT_EQ(r->value, false);
  const auto heard = [&](const json& want) {
    json got;
    const bool ok = velmora::test::pump_until([&] {
      auto h = run_js(settings, "return [__VELMORA__.window.isShown(), __heard]");
      got = h && h->ok ? h->value : json();
      return got == want;
    });
    return ok ? testing::AssertionSuccess() : testing::AssertionFailure() << got.dump();
  };
  settings.show();
  EXPECT_TRUE(heard(json::array({true, json::array({true})})));
  settings.hide();
  EXPECT_TRUE(heard(json::array({false, json::array({true, false})})));
  // A page loaded again in a shown window is told at once.
  settings.show();
  ASSERT_TRUE(heard(json::array({true, json::array({true, false, true})})));
  settings.load_url("vtapp://localhost/index.html?settings");
  ASSERT_TRUE(velmora::test::wait_loaded(settings));
  r = run_js(settings, "return __VELMORA__.window.isShown()");
  ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
  EXPECT_EQ(r->value, true);
}

}  // namespace
