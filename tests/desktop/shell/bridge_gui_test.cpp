// Windows, the command bridge, events and the page scheme in real web views.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/common/view_event.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/loopback_page.hpp"
#include "support/desktop/compositing_manager.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using namespace velmora::shell;
using velmora::test::run_js;
using velmora::test::wait_loaded;

namespace {

// This process's web processes (the kernel keeps 15 characters of a name).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && line.substr(open + 1, close - open - 1) == "WebKitWebProces")
      out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

AppConfig fixture_config(const std::string& data_dir) {
  AppConfig c;
  c.identifier = "com.velmora.desktop.test";
  c.product_name = "Velmora";
  c.version = "0.0.0";
  c.pages = embedded_files();
  c.webview_data_dir = data_dir;
  WindowConfig main{.label = "main", .url = "index.html", .title = "Main", .width = 300, .height = 200};
  WindowConfig login{.label = "login", .url = "index.html", .title = "Login", .width = 300, .height = 200};
  login.visible = false;
  c.windows = {main, login};
  c.permitted_labels = {"main", "login"};
  c.window_ops = {"set_title", "hide", "show", "outer_position", "set_opacity"};
  c.page_events = {"vt://test"};
  return c;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELMORA_REQUIRE_DISPLAY();
    shell_ = std::make_unique<Shell>(fixture_config((dir_ / "webview").string()));
    ASSERT_TRUE(shell_->init_gtk());
    shell_->invoke_handler = [this](Invocation&& inv) -> bool {
      if (inv.command == "echo") {
        inv.reply->ok_json(inv.args);
      } else if (inv.command == "bytes") {
        const unsigned char b[] = {0, 1, 2, 255};
        inv.reply->ok_bytes(b);
      } else if (inv.command == "fail") {
        inv.reply->err_text("boom");
      } else if (inv.command == "later") {
        // Answered from another thread, as task commands are.
        auto reply = inv.reply;
        workers_.emplace_back([reply] { reply->ok(ojson("done later")); });
      } else if (inv.command == "late") {
        // Longer than the web engine keeps an unused script context (10 s).
        auto reply = inv.reply;
        workers_.emplace_back([reply] {
          std::this_thread::sleep_for(std::chrono::seconds(11));
          reply->ok(ojson("an answer that took its time"));
        });
      } else if (inv.command == "hold") {
        held_ = inv.reply;  // answered when the test says
      } else if (inv.command == "raw") {
        inv.reply->ok_json(json{{"bytes", inv.bytes_payload}, {"n", inv.bytes.size()}});
      } else if (inv.command == "who") {
        inv.reply->ok(ojson(inv.window_label));
      } else if (inv.command == "dup") {
        inv.reply->ok(inv.duplicate_key ? ojson(*inv.duplicate_key) : ojson(nullptr));
      } else {
        return false;
      }
      return true;
    };
    for (const auto& cfg : shell_->config().windows) ASSERT_TRUE(shell_->create_window(cfg).has_value());
    ASSERT_TRUE(wait_loaded(*shell_->window("main")));
    ASSERT_TRUE(wait_loaded(*shell_->window("login")));
  }
  void TearDown() override {
    for (auto& t : workers_) t.join();
    shell_.reset();
  }
  Window& main() { return *shell_->window("main"); }
  Window& login() { return *shell_->window("login"); }

  velmora::test::TempDir dir_;
  std::unique_ptr<Shell> shell_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Reply> held_;
};

TEST_F(BridgeTest, StaticWindowsComeUpWithTheirVisibility) {
  EXPECT_TRUE(main().is_visible());
  EXPECT_FALSE(login().is_visible());
  EXPECT_EQ(shell_->window("captions"), nullptr);
  auto r = run_js(login(), "return document.getElementById('root').textContent");
  ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer") << "; address \"" << login().current_uri() << "\"";
  EXPECT_EQ(r->value, "index");  // hidden windows load and run their pages too
}

TEST_F(BridgeTest, InvokeAnswersJsonBinaryAndErrors) {
  struct Case {
    std::string script;
    bool ok;
    json expect;
  };
  const Case cases[] = {
      {"return await __VELMORA__.invoke('echo', {a: 1, s: 'é'})", true, json{{"a", 1}, {"s", "é"}}},
      {"return await __VELMORA__.invoke('echo')", true, json::object()},
      {"const b = await __VELMORA__.invoke('bytes', {}); return [b instanceof Uint8Array, Array.from(b)]", true,
       json::array({true, json::array({0, 1, 2, 255})})},
      {"return await __VELMORA__.invoke('fail', {})", false, "boom"},
      {"try { await __VELMORA__.invoke('fail', {}) } catch (e) { return typeof e }", true, "string"},
      {"return await __VELMORA__.invoke('nope', {})", false, "Command nope not found"},
      {"return await __VELMORA__.invoke('later', {})", true, "done later"},
      {"return await __VELMORA__.invoke('raw', new Uint8Array([1,2,3]))", true, json{{"bytes", true}, {"n", 3}}},
      {"return await __VELMORA__.invoke('who', {})", true, "main"},
      // A key given twice survives parsing only as its last value: the handler is told which.
      {"return await __VELMORA__.invoke('dup', {runtime: {token: 'a'}})", true, nullptr},
      {"const t = await window.webkit.messageHandlers.velmora.postMessage("
       "'{\"kind\":\"invoke\",\"cmd\":\"dup\",\"args\":{\"runtime\":{\"token\":\"a\",\"token\":\"b\"}}}')"
       ".then(() => 'no answer', e => e.message);"
       "return JSON.parse(t).v",
       true, "token"},
  };
  for (const auto& c : cases) {
    auto r = run_js(main(), c.script);
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->ok, c.ok) << c.script << " -> " << r->value;
    EXPECT_EQ(r->value, c.expect) << c.script;
  }
}

TEST_F(BridgeTest, EventsReachEveryViewOrOneWindow) {
  const std::string subscribe =
      "window.__got = []; await __VELMORA__.listen('vt://test', e => window.__got.push([e.event, e.payload]));"
      "window.__un = await __VELMORA__.listen('vt://other', e => window.__got.push(['other']));";
  for (Window* w : {&main(), &login()}) {
    auto r = run_js(*w, subscribe);
    ASSERT_TRUE(r) << w->label();
    ASSERT_TRUE(r->ok) << w->label() << ": " << r->value;
  }

  shell_->emit("vt://test", ojson{{"n", 1}});
  shell_->emit_to("login", "vt://test", ojson{{"n", 2}});
  // A view's own broadcast reaches every window, itself included.
  ASSERT_TRUE(run_js(main(), "await __VELMORA__.emit('vt://test', 'from-page'); return null")->ok);
  ASSERT_TRUE(run_js(main(), "(await window.__un)(); return null")->ok);
  shell_->emit("vt://other", nullptr);
  EXPECT_FALSE(shell_->try_emit_to("nowhere", "vt://test", nullptr).has_value());
  EXPECT_FALSE(shell_->try_emit_to("main", "bad name!", nullptr).has_value());

  const std::string read = "return window.__got";
  auto m = run_js(main(), read);
  auto l = run_js(login(), read);
  ASSERT_TRUE(m && l);
  EXPECT_EQ(m->value, json::parse(R"([["vt://test",{"n":1}],["vt://test","from-page"]])"));
  EXPECT_EQ(l->value,
            json::parse(R"([["vt://test",{"n":1}],["vt://test",{"n":2}],["vt://test","from-page"],["other"]])"));
}

// A delivery (the events of a frame as one script) leaves out only an event
// that cannot be written as JSON (a text that is not UTF-8); the rest arrive.
TEST_F(BridgeTest, ADeliveryLeavesOutOnlyAnEventThatCannotBeWritten) {
  ASSERT_TRUE(
      run_js(main(), "window.__got = []; await __VELMORA__.listen('vt://test', e => window.__got.push(e.payload));")
          ->ok);
  shell_->emit_all({{"vt://test", ojson("a")}, {"vt://test", ojson("cut \xC3")}, {"vt://test", ojson("c")}});
  EXPECT_EQ(run_js(main(), "return window.__got")->value, json::array({"a", "c"}));
}

// A delivery sent from another thread counts from the moment it is posted: a
// main thread that has not run it yet holds the sender back, as a page still
// running the last one does, instead of a queue of them growing behind it.
TEST_F(BridgeTest, ADeliveryWaitingForTheMainThreadKeepsTheViewsBusy) {
  ASSERT_TRUE(
      run_js(main(), "window.__got = []; await __VELMORA__.listen('vt://test', e => window.__got.push(e.payload));")
          ->ok);
  ASSERT_TRUE(velmora::test::pump_until([&] { return !shell_->views_busy(); }));
  std::thread sender([&] { shell_->emit_all({{"vt://test", ojson("posted")}}); });
  sender.join();  // the main thread (this one) has not turned since
  EXPECT_TRUE(shell_->views_busy());
  ASSERT_TRUE(velmora::test::pump_until([&] { return !shell_->views_busy(); }));
  EXPECT_EQ(run_js(main(), "return window.__got")->value, json::array({"posted"}));
}

TEST_F(BridgeTest, PagesSendOnlyThePageEvents) {
  const std::string subscribe =
      "window.__got = []; await __VELMORA__.listen('vt://sign-out', e => window.__got.push(e.event)); return null";
  for (Window* w : {&main(), &login()}) {
    auto r = run_js(*w, subscribe);
    ASSERT_TRUE(r) << w->label();
    ASSERT_TRUE(r->ok) << w->label() << ": " << r->value;
  }
  for (const char* script : {"return await __VELMORA__.emit('vt://sign-out', null)",
                             "return await __VELMORA__.emitTo('login', 'vt://sign-out', null)"}) {
    auto r = run_js(main(), script);
    ASSERT_TRUE(r) << script;
    EXPECT_FALSE(r->ok) << script;
    EXPECT_EQ(r->value, "event vt://sign-out cannot be sent by a page") << script;
  }
  // The native side still sends it; the pages' attempts delivered nothing.
  shell_->emit("vt://sign-out", nullptr);
  for (Window* w : {&main(), &login()})
    EXPECT_EQ(run_js(*w, "return window.__got")->value, json::array({"vt://sign-out"}));
}

TEST_F(BridgeTest, MessagesTooLargeTooDeepOrMisshapenAreRefused) {
  // Each message goes through the page's port as it stands; the answer is {ok, v},
  // the text of the reply's error.
  const std::string post =
      "const t = await window.webkit.messageHandlers.velmora.postMessage(MSG).then(() => 'no answer', e => e.message);"
      "return JSON.parse(t);";
  struct Case {
    std::string message;  // a JavaScript expression giving the text sent
    json answer;
  };
  const Case cases[] = {
      {R"('{"kind":"emit","event":"vt://test","payload":' + '['.repeat(60000) + ']'.repeat(60000) + '}')",
       {{"ok", false}, {"v", "bridge message nests deeper than 64 levels"}}},
      {R"('{"kind":"invoke","cmd":"echo","args":' + '{"a":'.repeat(150000) + '1' + '}'.repeat(150000) + '}')",
       {{"ok", false}, {"v", "bridge message nests deeper than 64 levels"}}},
      {R"('{"kind":"invoke","cmd":"echo","args":' + '['.repeat(63) + ']'.repeat(63) + '}')",
       {{"ok", true}, {"v", json::parse(std::string(63, '[') + std::string(63, ']'))}}},
      {R"('{"kind":"invoke","cmd":"echo","args":{"s":"' + 'x'.repeat(4 * 1024 * 1024) + '"}}')",
       {{"ok", false}, {"v", "bridge message too large: 4194350 bytes, at most 4194304"}}},
      {R"('{"kind":"emit","event":5}')", {{"ok", false}, {"v", "malformed bridge message"}}},
      {R"('{"kind":"invoke","cmd":["echo"]}')", {{"ok", false}, {"v", "malformed bridge message"}}},
      {R"('{"kind":"win","op":"set_title","title":' + JSON.stringify('t'.repeat(257)) + '}')",
       {{"ok", false},
        {"v", "window title refused: invalid length 257, expected a window title of at most 256 characters"}}},
      {R"('{"kind":"win","op":"set_title","title":' + JSON.stringify('é'.repeat(256)) + '}')",
       {{"ok", true}, {"v", nullptr}}},
      {R"('{"kind":"win","op":"set_opacity","opacity":1.5}')",
       {{"ok", false}, {"v", "window opacity refused: a number from 0 to 1 is expected"}}},
      {R"('{"kind":"win","op":"set_opacity","opacity":-0.1}')",
       {{"ok", false}, {"v", "window opacity refused: a number from 0 to 1 is expected"}}},
      {R"('{"kind":"win","op":"set_opacity","opacity":"0.5"}')",
       {{"ok", false}, {"v", "window opacity refused: a number from 0 to 1 is expected"}}},
      {R"('{"kind":"win","op":"set_opacity"}')",
       {{"ok", false}, {"v", "window opacity refused: a number from 0 to 1 is expected"}}},
  };
  for (const auto& c : cases) {
    std::string script = post;
    script.replace(script.find("MSG"), 3, c.message);
    auto r = run_js(main(), script);
    ASSERT_TRUE(r && r->ok) << c.message;
    EXPECT_EQ(r->value, c.answer) << c.message;
  }
  // The window and its bridge still work.
  EXPECT_EQ(run_js(main(), "return await __VELMORA__.invoke('who', {})")->value, "main");
}

TEST_F(BridgeTest, PageSchemeServesTableWithFallbacks) {
  auto r =
      run_js(main(),
             "const out = [];"
             "for (const p of ['/other', '/other.html', '/style.css', '/nothing/here']) {"
             "  const res = await fetch(p); out.push([res.headers.get('content-type'), (await res.text()).length > 0,"
             "  (await (await fetch(p)).text()).includes('other page')]); }"
             "return out;");
  ASSERT_TRUE(r && r->ok) << r->value;
  ASSERT_EQ(r->value.size(), 4u);
  EXPECT_EQ(r->value[0], json::array({"text/html", true, true}));
  EXPECT_EQ(r->value[1], json::array({"text/html", true, true}));
  EXPECT_EQ(r->value[2][0], "text/css");
  EXPECT_EQ(r->value[3], json::array({"text/html", true, false}));  // the index page answers
}

TEST_F(BridgeTest, WindowOperationsFollowThePermissionSet) {
  auto ok = run_js(main(), "await __VELMORA__.window.setTitle('Novo'); return __VELMORA__.window.label");
  ASSERT_TRUE(ok && ok->ok);
  EXPECT_EQ(ok->value, "main");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(main().gtk_window())), "Novo");
  auto refused = run_js(main(), "return await __VELMORA__.window.startDragging()");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
}

// A window is drawn at an opacity only where a compositing manager lays it
// over the screen: elsewhere the answer says so (the page then draws its
// transparency itself) and the window stays opaque.
TEST_F(BridgeTest, TheWindowTakesAnOpacityOnlyWithACompositingManager) {
  GtkWidget* window = GTK_WIDGET(main().gtk_window());
  ASSERT_FALSE(gdk_screen_is_composited(gtk_widget_get_screen(window)));
  auto r = run_js(main(), "return await __VELMORA__.window.setOpacity(0.6)");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->value, "window opacity unavailable: no compositing manager is running");
  EXPECT_EQ(gtk_widget_get_opacity(window), 1.0);

  velmora::test::CompositingManager compositor;
  if (!compositor.running()) {
    if (velmora::test::services_expected()) FAIL() << "xcompmgr did not start";
    GTEST_SKIP() << "no compositing manager (xcompmgr) on this machine";
  }
  ASSERT_TRUE(velmora::test::pump_until([&] { return gdk_screen_is_composited(gtk_widget_get_screen(window)); }));
  r = run_js(main(), "return await __VELMORA__.window.setOpacity(0.6)");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok) << r->value;
  EXPECT_NEAR(gtk_widget_get_opacity(window), 0.6, 1.0 / 255);

  // It quits: the next opacity is refused, and the window is opaque again
  // rather than adding to the page's own transparency when one comes back.
  compositor.stop();
  ASSERT_TRUE(velmora::test::pump_until([&] { return !gdk_screen_is_composited(gtk_widget_get_screen(window)); }));
  r = run_js(main(), "return await __VELMORA__.window.setOpacity(0.8)");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(gtk_widget_get_opacity(window), 1.0);
}

TEST_F(BridgeTest, OtherOriginsGetNoBridge) {
  velmora::test::LoopbackPage page("<html><body>remote</body></html>");
  WindowConfig remote{.label = "meeting", .url = page.url(), .title = "Meeting", .width = 300, .height = 200};
  remote.remote = true;
  auto w = shell_->create_window(remote);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE(wait_loaded(**w));
  auto r = run_js(**w,
                  "return [typeof window.__VELMORA__, !!(window.webkit && window.webkit.messageHandlers &&"
                  " window.webkit.messageHandlers.velmora), document.body.textContent]");
  ASSERT_TRUE(r && r->ok) << r->value;
  EXPECT_EQ(r->value, json::array({"undefined", false, "remote"}));
  // Events never reach it either.
  shell_->emit("vt://test", nullptr);
  EXPECT_FALSE(shell_->try_emit_to("meeting", "vt://test", nullptr).has_value());
}

TEST_F(BridgeTest, AppWindowsDoNotNavigateAway) {
  velmora::test::LoopbackPage page("<html><body>remote</body></html>");
  std::vector<std::string> opened;
  shell_->url_opener = [&](const std::string& u) -> std::expected<void, std::string> {
    opened.push_back(u);
    return {};
  };
  main().load_url(page.url());
  ASSERT_TRUE(velmora::test::pump_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{page.url()});  // the browser gets it instead
  EXPECT_TRUE(is_app_origin(main().current_uri(), "")) << main().current_uri();
  opened.clear();
  // A script-driven jump to a file: address goes nowhere.
  ASSERT_TRUE(run_js(main(), "location.href = 'file:///etc/passwd'; return null")->ok);
  velmora::test::pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(is_app_origin(main().current_uri(), "")) << main().current_uri();
}

// A load the web engine drops before it starts, without a word (the address
// stays none, nothing loads), is asked for again: the page comes up.
TEST_F(BridgeTest, ALoadDroppedSilentlyIsAskedForAgain) {
  auto* view = WEBKIT_WEB_VIEW(login().web_view());
  // The load is taken back with the web process, which takes the view's load
  // state with it: before the load has started, as it starts, and once the
  // engine has committed it but before the page finished.
  struct Stage {
    const char* name;
    const char* query;
    int event;  // the load event at which the web process goes; -1: at once
  };
  for (const Stage stage :
       {Stage{"before the load started", "?again", -1}, Stage{"as the load started", "?started", WEBKIT_LOAD_STARTED},
        Stage{"after the load was committed", "?committed", WEBKIT_LOAD_COMMITTED}}) {
    SCOPED_TRACE(stage.name);
    const std::string query = stage.query;
    struct Drop {
      int event;
      bool done = false;
    } drop{stage.event};
    const gulong on_load =
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer data) {
                           auto* d = static_cast<Drop*>(data);
                           if (d->done || static_cast<int>(e) != d->event) return;
                           d->done = true;
                           webkit_web_view_terminate_web_process(v);
                         }),
                         &drop);
    login().load_url("vtapp://localhost/index.html" + query);
    if (stage.event < 0) {
      drop.done = true;
      webkit_web_view_terminate_web_process(view);
    }
    const bool dropped = velmora::test::pump_until([&] { return drop.done; });
    g_signal_handler_disconnect(view, on_load);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(velmora::test::pump_until([&] { return login().current_uri().empty(); }));
    ASSERT_FALSE(login().page_loaded());

    ASSERT_TRUE(wait_loaded(login()));
    EXPECT_EQ(login().current_uri(), "vtapp://localhost/index.html" + query);
    auto r = run_js(login(), "return location.search");
    ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
    EXPECT_EQ(r->value, query);
  }
}

// A web process that crashes (killed here, as the allocator's panic or the
// kernel would end it) takes its pages with it: each window loads its page
// again, and its bridge answers as before. An answer still owed to the page
// that went is given without harm.
TEST_F(BridgeTest, PagesComeBackAfterTheirWebProcessCrashed) {
  for (Window* w : {&main(), &login()}) {
    ASSERT_TRUE(velmora::test::wait_answering(*w));
    ASSERT_TRUE(run_js(*w, "window.__before = true; return null")->ok);
  }
  ASSERT_TRUE(run_js(main(), "__VELMORA__.invoke('hold', {}); return null")->ok);
  ASSERT_TRUE(velmora::test::pump_until([&] { return held_ != nullptr; }));
  int ended = 0;
  for (Window* w : {&main(), &login()})
    g_signal_connect_swapped(w->web_view(), "web-process-terminated", G_CALLBACK(+[](int* n) { ++*n; }), &ended);
  const auto pids = web_processes();
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(velmora::test::pump_until([&] { return ended == 2; }));
  held_->ok(ojson("too late"));
  held_.reset();
  for (Window* w : {&main(), &login()}) {
    SCOPED_TRACE(w->label());
    g_signal_handlers_disconnect_by_data(w->web_view(), &ended);
    ASSERT_TRUE(wait_loaded(*w));
    ASSERT_TRUE(velmora::test::wait_answering(*w));
    auto r = run_js(*w, "return [typeof window.__before, await __VELMORA__.invoke('who', {})]");
    ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no answer");
    EXPECT_EQ(r->value, json::array({"undefined", w->label()}));
  }
}

// Commands that answer after the web engine has gone 10 s without using its
// script context: by then the engine reads answers with a new context. An
// answer made as a value of the old context was read with the new one, which
// kept its text; the old context's end freed the text, and the new one's end
// (the second answer) read it again. Only a memory checker sees that: the
// "shell_late_answer_memcheck" entry runs this test under memcheck.
TEST_F(BridgeTest, AnAnswerOutlastsTheWebEnginesScriptContext) {
  for (int round = 0; round < 2; ++round) {
    auto r = run_js(main(), "return await __VELMORA__.invoke('late', {})");
    ASSERT_TRUE(r) << round;
    EXPECT_TRUE(r->ok) << r->value;
    EXPECT_EQ(r->value, "an answer that took its time");
  }
}

TEST_F(BridgeTest, CloseRequestCanBeRefused) {
  int closes = 0;
  shell_->on_window_event = [&](Window& w, WindowEvent& ev) {
    if (ev.kind == WindowEvent::Kind::CloseRequested) {
      ++closes;
      ev.prevent_close = true;
      w.hide();
    }
  };
  main().close();
  velmora::test::pump_until([&] { return closes > 0; });
  ASSERT_NE(shell_->window("main"), nullptr);
  EXPECT_FALSE(main().is_visible());
  main().show();
  EXPECT_TRUE(main().is_visible());
}

TEST(DarkWindows, ThePreferenceIsSetOnceForAllWindows) {
  // Each setting of the preference, even to the value it has, makes the
  // toolkit load its theme again: the windows of a start set it once.
  VELMORA_REQUIRE_DISPLAY();
  velmora::test::TempDir dir;
  AppConfig c = fixture_config((dir.path() / "webview").string());
  c.windows.clear();
  for (const char* label : {"a", "b", "c"}) {
    WindowConfig w{.label = label, .url = "index.html", .title = label, .width = 300, .height = 200};
    w.visible = false;
    w.page_on_first_use = true;
    w.theme = "Dark";
    c.windows.push_back(w);
  }
  Shell shell(c);
  ASSERT_TRUE(shell.init_gtk());
  GtkSettings* gs = gtk_settings_get_default();
  g_object_set(gs, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  int sets = 0;
  const gulong handler = g_signal_connect_swapped(gs, "notify::gtk-application-prefer-dark-theme",
                                                  G_CALLBACK(+[](int* n) { ++*n; }), &sets);
  for (const auto& cfg : shell.config().windows) ASSERT_TRUE(shell.create_window(cfg).has_value());
  g_signal_handler_disconnect(gs, handler);
  gboolean dark = FALSE;
  g_object_get(gs, "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);
  EXPECT_EQ(sets, 1);
}

TEST_F(BridgeTest, WorkQueuedForAShellThatHasGoneIsDropped) {
  // Events and closures sent from other threads wait in the main loop, which
  // outlives the shell that queued them; the next shell's loop must not run them.
  std::thread([this] {
    shell_->emit("vt://test", nullptr);
    (void)shell_->try_emit_to("main", "vt://test", nullptr);
    shell_->run_on_main([] { ADD_FAILURE() << "ran after its shell was gone"; });
  }).join();
  for (auto& t : workers_) t.join();
  workers_.clear();
  shell_.reset();
  // Everything queued is ready at once: run the loop until nothing is pending.
  while (g_main_context_iteration(nullptr, FALSE)) {}
}

}  // namespace
