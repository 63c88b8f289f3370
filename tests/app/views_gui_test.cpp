// The real front end in the real shell: each static window loads its page from
// the application's scheme and renders it without an uncaught error, the pages
// reach the command dispatcher and each other.
#include <gtest/gtest.h>

#include "desktop/shell/gui_support.hpp"
#include "support/app/app_in_process.hpp"

#include <webkit2/webkit2.h>

using namespace velmora;
using velmora::test::pump_until;
using velmora::test::run_js;

namespace {

// Recorded before any page script runs: every uncaught error and unhandled
// rejection of the page.
constexpr const char* kErrorRecorder = R"JS(
  window.__pageErrors = [];
  addEventListener('error', e => window.__pageErrors.push(String(e.message || e.error)));
  addEventListener('unhandledrejection', e => window.__pageErrors.push('unhandled: ' + String(e.reason)));
)JS";

constexpr const char* kStaticWindows[] = {"main", "settings", "login", "agenda", "sala"};

// Each test builds and destroys its own shell while the pages' start-up commands
// may still be answering from the blocking pool: those late answers must not
// reach the destroyed shell.
class Views : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    app_ = test::app_shell(true);
    ASSERT_NE(app_, nullptr);
    // Load every page (also those that wait for their window's first showing)
    // again with the recorder in place before its scripts.
    for (auto* w : app_->windows()) {
      auto* view = WEBKIT_WEB_VIEW(w->web_view());
      ASSERT_TRUE(test::wait_loaded(*w));
      WebKitUserScript* s = webkit_user_script_new(kErrorRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), s);
      webkit_user_script_unref(s);
      w->load_url(w->current_uri());
    }
    for (auto* w : app_->windows()) ASSERT_TRUE(test::wait_loaded(*w));
  }
  void TearDown() override { app_.reset(); }

  shell::Window& win(const char* label) { return *app_->window(label); }

  // Waits until the page's application has drawn into #root.
  json rendered(const char* label) {
    json got;
    pump_until([&] {
      auto r = run_js(win(label), R"(
        const root = document.getElementById('root');
        return { children: root ? root.childElementCount : -1, text: root ? root.textContent : '',
                 window: document.body.dataset.window ?? null, title: document.title,
                 scheme: location.protocol, lang: document.documentElement.lang,
                 dir: document.documentElement.dir, errors: window.__pageErrors ?? null };)");
      if (r && r->ok) got = r->value;
      return got.is_object() && got.value("children", 0) > 0 && got.value("lang", "") == "ar";
    });
    return got;
  }

  // An Arabic system: the pages learn it only from the application's environment report.
  test::TestHome home_{"ar_EG"};
  std::unique_ptr<shell::Shell> app_;
};

TEST_F(Views, EachStaticWindowRendersItsPageFromTheAppScheme) {
  const std::map<std::string, json> want_window = {
      {"main", nullptr}, {"settings", "settings"}, {"login", "login"}, {"agenda", "agenda"}, {"sala", "sala"}};
  for (const char* label : kStaticWindows) {
    json page = rendered(label);
    ASSERT_TRUE(page.is_object()) << label;
    EXPECT_GT(page.value("children", 0), 0) << label << ": " << page.dump();
    EXPECT_EQ(page["scheme"], "vtapp:") << label;
    EXPECT_EQ(page["window"], want_window.at(label)) << label;
    EXPECT_EQ(page["errors"], json::array()) << label;
    // The locale came from the app_info answer: Arabic, written right to left.
    EXPECT_EQ(page["lang"], "ar") << label;
    EXPECT_EQ(page["dir"], "rtl") << label;
  }

  // The avatar catalogue's pictures come from the same scheme, typed by their
  // contents, and the web view shows them: a photo decodes.
  auto r = run_js(win("main"), R"(
    const got = {};
    for (const name of ['p01-a1.jpg', 'p07-a2-idle-aside.mp4', 'p99-a1.jpg']) {
      const res = await fetch('/preview/avatar-catalog/' + name);
      got[name] = res.headers.get('content-type');
    }
    const img = new Image();
    img.src = '/preview/avatar-catalog/p01-a1.jpg';
    await img.decode();
    got.photo = [img.naturalWidth, img.naturalHeight];
    return got;)");
  ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
  EXPECT_EQ(r->value["p01-a1.jpg"], "image/jpeg");
  EXPECT_EQ(r->value["p07-a2-idle-aside.mp4"], "video/mp4");
  EXPECT_EQ(r->value["p99-a1.jpg"], "text/html");
  EXPECT_EQ(r->value["photo"], json::array({400, 300}));
}

TEST_F(Views, CommandsAnswerAndFailWithTheNativeTexts) {
  auto r =
      run_js(win("settings"),
             "const i = await __VELMORA__.invoke('app_info', {}); return [i.version, i.platform, i.systemLocale];");
  ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
  EXPECT_EQ(r->value, json::array({"0.3.31", "linux", "ar-EG"}));

  struct Case {
    const char* call;
    const char* text;
  } cases[] = {
      {"__VELMORA__.invoke('no_such_command', {})", "Command no_such_command not found"},
      {"__VELMORA__.invoke('open_url', { url: 5 })",
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {"__VELMORA__.invoke('open_url', { url: 'file:///etc/passwd' })", "only http(s) urls"},
      {"__VELMORA__.invoke('copy_text', {})",
       "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
  };
  for (const auto& c : cases) {
    auto f = run_js(win("main"), std::string("try { await ") + c.call +
                                     "; return 'resolved'; } catch (e) { return [typeof e, e]; }");
    ASSERT_TRUE(f && f->ok) << c.call;
    EXPECT_EQ(f->value, json::array({"string", c.text})) << c.call;
  }
}

TEST_F(Views, AnEventFromOneWindowReachesTheOthers) {
  for (const char* label : {"main", "agenda"}) {
    ASSERT_TRUE(
        run_js(win(label),
               "window.__got = []; await __VELMORA__.listen('vt://toast', ev => window.__got.push(ev.payload));")
            ->ok);
  }
  ASSERT_TRUE(run_js(win("settings"), "await __VELMORA__.emit('vt://toast', 'link-copied');")->ok);
  for (const char* label : {"main", "agenda"}) {
    json got;
    EXPECT_TRUE(pump_until([&] {
      auto r = run_js(win(label), "return window.__got");
      got = r ? r->value : json();
      return got.size() == 1;
    })) << label;
    EXPECT_EQ(got, json::array({"link-copied"})) << label;
  }
}

// The web engine tells a page that the pointer came into its window on the
// root element (and the elements under the pointer), never on the document
// itself: the bar's terms check, which asks again on pointer entry, listens on
// the root element.
TEST_F(Views, PointerEntryReachesTheRootElementNotTheDocument) {
  // Signed out, the sign-in page reports so from each load of its page once it
  // has read the session, and the report puts the account's windows (settings
  // among them) away. The settings window is shown only once the report of the
  // sign-in page's last load has been handled: the page shows its form, then
  // runs the effect that sends the report from a task queued before the one
  // below, and the native side takes one page's messages in their order.
  ASSERT_TRUE(pump_until([&] {
    auto r = run_js(win("login"), "return !!document.querySelector('input[type=email]')");
    return r && r->ok && r->value == true;
  }));
  auto reported = run_js(win("login"), R"(
    await new Promise(done => { const c = new MessageChannel(); c.port1.onmessage = done; c.port2.postMessage(0); });
    await __VELMORA__.invoke('app_info', {});
    return true;)");
  ASSERT_TRUE(reported && reported->ok);
  auto& w = win("settings");
  ASSERT_TRUE(w.set_position(100, 100).has_value());
  w.show();
  std::pair<int, int> at{}, size{};
  ASSERT_TRUE(pump_until([&] {
    auto p = w.outer_position();
    auto s = w.outer_size();
    if (!p || !s || s->first < 100) return false;
    at = *p;
    size = *s;
    return true;
  }));
  ASSERT_TRUE(rendered("settings").is_object());
  // The pointer starts outside the window, and the page knows it: the web
  // engine hears the pointer leave as a move outside the view, and folds a
  // move still waiting for the page into the next one, so a move in that came
  // before the page took the move out would not be an entry.
  test::run_capture("xdotool mousemove " + std::to_string(at.first + size.first + 40) + " " +
                    std::to_string(at.second + size.second + 40));
  ASSERT_TRUE(pump_until([&] {
    auto r = run_js(w, "return document.querySelector(':hover') === null");
    return r && r->ok && r->value == true;
  })) << "the page still has the pointer inside";
  ASSERT_TRUE(run_js(w, R"(
    window.__entered = { document: 0, root: 0 };
    document.addEventListener('pointerenter', () => window.__entered.document++);
    document.documentElement.addEventListener('pointerenter', () => window.__entered.root++);)")
                  ->ok);
  test::run_capture("xdotool mousemove " + std::to_string(at.first + size.first / 2) + " " +
                    std::to_string(at.second + size.second / 2));
  json entered;
  ASSERT_TRUE(pump_until([&] {
    auto r = run_js(w, "return window.__entered");
    if (r && r->ok) entered = r->value;
    return entered.is_object() && entered.value("root", 0) > 0;
  })) << entered.dump();
  EXPECT_EQ(entered.value("document", -1), 0);
}

}  // namespace
