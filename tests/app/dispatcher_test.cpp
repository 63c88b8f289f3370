// The dispatcher: name matching, argument errors, ways of running, answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "storage/settings/runtime.hpp"
#include "app/captured_reply.hpp"
#include "desktop/shell/shell.hpp"
#include "support/tempdir.hpp"
#include "velmora/build_config.hpp"

using namespace velmora;
using namespace velmora::app;

namespace {

using velmora::test::CapturedReply;

// Runs commands through invoke_handler just as a view's message would, but with an opener that
// only records addresses and a reply the test can wait on. A test may replace table_ to try
// commands of its own.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app_(shell::AppConfig{}) {
    // Commands look these states up through the app, so they are registered before any call is
    // made. Runtime is left out; the test that needs it adds it.
    app_.states().manage<DeepLinks>(std::make_shared<DeepLinks>());
    app_.states().manage<SalaLinks>(std::make_shared<SalaLinks>());
    app_.states().manage<Phase>(std::make_shared<Phase>());
    // Addresses are collected instead of opened, and success is reported, so a test can check both
    // what was opened and that a refused command opened nothing.
    app_.url_opener = [this](const std::string& u) -> std::expected<void, std::string> {
      opened_.push_back(u);
      return {};
    };
  }

  // nullopt: not handled.
  std::optional<CapturedReply::Got> call(const std::string& name, json args, bool bytes = false,
                                         std::optional<std::string> duplicate_key = std::nullopt) {
    // A promise gives out its future only once, so each call builds a new reply and takes the
    // future before the command can answer.
    auto reply = std::make_shared<CapturedReply>();
    auto fut = reply->result();
    shell::Invocation inv{name, std::move(args), bytes, {}, "main", reply, std::move(duplicate_key)};
    // False means the table has no such name. The reply will then get no answer, so waiting on it
    // would only run into the timeout.
    if (!invoke_handler(app_, std::move(inv), table_)) return std::nullopt;
    // The wait is bounded because task and pool commands may answer later from elsewhere. A
    // command that stays silent turns into a failed answer reading "timeout" instead of hanging
    // the whole run.
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return CapturedReply::Got{false, "timeout", false};
    return fut.get();
  }

  shell::Shell app_;
  std::vector<std::string> opened_;
  // This is the fixture's own copy, so a test that assigns or clears it leaves the application's
  // table as it was.
  CommandTable table_ = command_table();
};

// Neither a different case nor a trailing blank is forgiven, and an unknown name is reported as
// not handled instead of being answered with an error.
TEST_F(DispatcherTest, OnlyExactNamesAreHandled) {
  EXPECT_TRUE(call("app_info", json::object()).has_value());
  EXPECT_FALSE(call("App_info", json::object()).has_value());
  EXPECT_FALSE(call("app_info ", json::object()).has_value());
  EXPECT_FALSE(call("no_such_command", json::object()).has_value());
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    std::string name;
    json args;
    bool bytes;
    std::string error;
  };
  // A missing key, a null value and a raw-bytes call each give a reason of their own, so views can
  // tell them apart. The length rows lie beyond their limits: 10 << 20 is 10485760 characters
  // against 256, and 36 is just one over the 35 allowed for a language code.
  const Case cases[] = {
      {"open_url", json::object(), false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", json{{"url", nullptr}}, false,
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"copy_text", json{{"text", 5}}, false,
       "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string"},
      {"notify_os", json{{"title", "t"}}, false,
       "invalid args `body` for command `notify_os`: command notify_os missing required key body"},
      {"open_url", nullptr, true,
       "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call "
       "used a bytes payload"},
      // Texts are capped by what they name.
      {"set_agent_view", json{{"enabled", true}, {"everyS", 5}, {"callKey", std::string(10 << 20, 'k')}}, false,
       "invalid args `callKey` for command `set_agent_view`: invalid length 10485760, expected an identifier of at "
       "most 256 characters"},
      {"set_sala_hears", json{{"hears", std::string(36, 'p')}}, false,
       "invalid args `hears` for command `set_sala_hears`: invalid length 36, expected a language code of at most 35 "
       "characters"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args, c.bytes);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->ok) << c.name;
    // Errors travel as JSON strings, so the expected text is encoded the same way, quotes
    // included, before the two are compared.
    EXPECT_EQ(r->payload, json(c.error).dump()) << c.name;
  }
  // The arguments are checked before the body acts, so none of the refused open_url calls reached
  // the opener.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(DispatcherTest, ShellCommandRulesAndErrorTexts) {
  struct Case {
    std::string name;
    json args;
    bool ok;
    std::string payload;
  };
  const std::string t2000(2000, 'a');
  std::string three_byte;
  // The euro sign takes three bytes in UTF-8, so this text has 700 characters but 2100 bytes. Its
  // refusal below shows that the limit of 2000 counts bytes.
  for (int i = 0; i < 700; ++i) three_byte += "€";
  const Case cases[] = {
      {"open_url", json{{"url", "HTTPS://x"}}, false, json("only http(s) urls").dump()},
      {"open_url", json{{"url", "file:///etc/passwd"}}, false, json("only http(s) urls").dump()},
      {"open_url", json{{"url", "http://"}}, true, "null"},
      {"open_url", json{{"url", "https://example.com/a?b"}}, true, "null"},
      {"open_url", json{{"url", "https://example.com/\n--evil"}}, false,
       json("the address holds a control character").dump()},
      {"copy_text", json{{"text", ""}}, false, json("invalid text").dump()},
      {"copy_text", json{{"text", t2000 + "a"}}, false, json("invalid text").dump()},
      {"copy_text", json{{"text", three_byte}}, false, json("invalid text").dump()},
      // One bound for the clipboard, with one answer, however long the text.
      {"copy_text", json{{"text", std::string(65537, 't')}}, false, json("invalid text").dump()},
      {"copy_text", json{{"text", std::string(1 << 20, 't')}}, false, json("invalid text").dump()},
      {"notify_os", json{{"title", "   "}, {"body", ""}}, false, json("invalid notification").dump()},
      {"notify_os", json{{"title", std::string(201, 't')}, {"body", ""}}, false, json("invalid notification").dump()},
      {"notify_os", json{{"title", "t"}, {"body", std::string(501, 'b')}}, false, json("invalid notification").dump()},
      {"notify_os", json{{"title", std::string(200, 't')}, {"body", std::string(500, 'b')}}, true, "null"},
      {"open_sound_settings", json::object(), false, json("sem atalho para o som neste sistema").dump()},
      {"open_extensions_settings", json{{"extra", 1}}, false, json("só no macOS").dump()},
      {"take_deep_links", json{{"ignored", true}}, true, "[]"},
      {"take_sala_links", json::object(), true, "[]"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->ok, c.ok) << c.name << " " << c.args.dump().substr(0, 60);
    EXPECT_EQ(r->payload, c.payload) << c.name;
  }
  // Just the two accepted addresses arrive, in call order and unchanged.
  EXPECT_EQ(opened_, (std::vector<std::string>{"http://", "https://example.com/a?b"}));
}

TEST_F(DispatcherTest, OpenWebJoinsThePathToTheBase) {
  // The base ends in a slash on purpose: it is dropped, so joining "agenda" does not produce two.
  test::ScopedEnv web("VELMORA_WEB_URL", "https://web.example.com/");
  // A null path and an empty one both mean the base address itself. Leading slashes are folded
  // into one, and the query is kept.
  for (json path : {json(nullptr), json(""), json("agenda"), json("//agenda?x=1")}) {
    auto r = call("open_web", json{{"path", path}});
    ASSERT_TRUE(r && r->ok) << path;
  }
  // Leaving the key out altogether is allowed too and gives the base, the fifth address in the
  // list below.
  ASSERT_TRUE(call("open_web", json::object())->ok);
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://web.example.com", "https://web.example.com",
                                               "https://web.example.com/agenda", "https://web.example.com/agenda?x=1",
                                               "https://web.example.com"}));
}

TEST_F(DispatcherTest, OpenWebWithoutAWebAddressSaysSoAndOpensNothing) {
  // A built-in address would be used once the variable is gone, so the error could not occur in
  // such a build.
  if (*buildcfg::kWebUrl) GTEST_SKIP() << "this build configures a web address";
  test::ScopedEnv web("VELMORA_WEB_URL", nullptr);
  auto r = call("open_web", json{{"path", "org"}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->payload, json("VELMORA_WEB_URL not set").dump());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(DispatcherTest, EveryWayOfRunningAnswersOnce) {
  CommandTable t;
  // Atomic because a pool body runs on another thread than the one that reads the count.
  std::atomic<int> runs{0};
  t.add({"now_cmd", Mode::Now, [&](CallContext&, const json& a) -> std::expected<Answer, std::string> {
           ++runs;
           // The echo shows the key order of the answer: z is sent before a, yet a comes back
           // first, since the parsed arguments keep their keys sorted.
           return Answer(ojson{{"echo", to_ordered(a)}});
         }});
  t.add({"task_cmd", Mode::Task, [&](CallContext&, const json&) -> std::expected<Answer, std::string> {
           ++runs;
           return std::unexpected(std::string("task failed"));
         }});
  t.add({"pool_cmd", Mode::Pool, [&](CallContext&, const json&) -> std::expected<Answer, std::string> {
           ++runs;
           return Answer::binary({1, 2, 3});
         }});
  // An exception must not escape the thread that runs the body. It becomes a failed answer with
  // "task panicked: " in front of its message, so the view still hears back.
  t.add({"throws", Mode::Pool,
         [&](CallContext&, const json&) -> std::expected<Answer, std::string> { throw std::runtime_error("bad"); }});
  table_ = t;
  auto a = call("now_cmd", json{{"z", 1}, {"a", 2}});
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->payload, R"({"echo":{"a":2,"z":1}})");
  auto b = call("task_cmd", json::object());
  EXPECT_FALSE(b->ok);
  EXPECT_EQ(b->payload, R"("task failed")");
  auto c = call("pool_cmd", json::object());
  EXPECT_TRUE(c->ok && c->binary);
  // Bytes travel in the text payload as base64: 1, 2, 3 becomes AQID, and the binary flag tells
  // the receiver to decode it.
  EXPECT_EQ(c->payload, "AQID");
  auto d = call("throws", json::object());
  EXPECT_FALSE(d->ok);
  EXPECT_EQ(d->payload, R"("task panicked: bad")");
  // Three bodies count themselves and each was called once, so a higher number would mean that a
  // command ran twice. The throwing body does not count.
  EXPECT_EQ(runs.load(), 3);
}

// Which commands the table holds is checked against the views' bridge module
// (bridge_commands_test.cpp); here, that the built ones run as they declare.
TEST_F(DispatcherTest, BuiltCommandsRunAsDeclared) {
  const auto& t = command_table();
  EXPECT_EQ(t.find("kv_get")->mode, Mode::Pool);
  EXPECT_EQ(t.find("app_info")->mode, Mode::Now);
}

}  // namespace

namespace {

// Asking again before a run has used the id must give the same one, or a link already handed out
// would point to a different room than the run joins.
TEST_F(DispatcherTest, LinkRoomKeepsOneIdUntilARunTakesIt) {
  auto a = call("link_room", json::object());
  auto b = call("link_room", json::object());
  ASSERT_TRUE(a && a->ok && b && b->ok);
  EXPECT_EQ(a->payload, b->payload);
  // The payload is a JSON string, so it is parsed first; measured raw, its quotes would make 14
  // characters instead of 12.
  std::string id = json::parse(a->payload).get<std::string>();
  EXPECT_EQ(id.size(), 12u);
  // Letters, digits, hyphen and underscore can stand in a link without being escaped.
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST_F(DispatcherTest, SetRuntimeRefusesAKeyTheMessageGaveTwice) {
  // The fixture does not register this state, and set_runtime needs it to keep the values.
  app_.states().manage<Runtime>(make_runtime_state());
  auto first = call("set_runtime", json{{"runtime", {{"token", "a"}, {"signedIn", true}}}});
  ASSERT_TRUE(first && first->ok) << first->payload;
  // The parsed arguments hold only the last token; the message carried two.
  auto twice = call("set_runtime", json{{"runtime", {{"token", "b"}}}}, false, "token");
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->ok);
  EXPECT_EQ(json::parse(twice->payload), "invalid args `runtime` for command `set_runtime`: duplicate field `token`");
  // The refused call changed nothing: the token is still a, not b, and signedIn, which the second
  // message did not carry, is still set.
  EXPECT_EQ(current_runtime_override(app_).token, "a");
  EXPECT_TRUE(current_runtime_override(app_).signedIn);
  // Commands whose arguments are plain JSON values keep the last value as before.
  auto other = call("get_runtime", json::object(), false, "token");
  ASSERT_TRUE(other && other->ok);
}

// With no run started the command still succeeds and reports idle, so a view may ask for the state
// at any time after it loads. The extra argument is ignored.
TEST_F(DispatcherTest, EngineStateAnswersWithoutARun) {
  auto r = call("get_state", json{{"extra", 1}});
  ASSERT_TRUE(r && r->ok) << r->payload;
  EXPECT_EQ(json::parse(r->payload).value("status", ""), "idle");
}

}  // namespace

namespace {

// The settings, vault and tray commands come through one route: their way of
// running, a raw-bytes call refused only when it lacks a required argument, and
// a repeated key refused only for the record that checks it.
TEST_F(DispatcherTest, ModuleCommandsShareOneRoute) {
  const auto& t = command_table();
  // The trailing underscore keeps this local type from hiding Mode, which its own field uses.
  struct Mode_ {
    const char* name;
    Mode mode;
  };
  for (const auto& [name, mode] : {Mode_{"get_settings", Mode::Now}, Mode_{"kv_set", Mode::Pool},
                                   Mode_{"set_tray_tone", Mode::Now}, Mode_{"set_tray_room", Mode::Now}}) {
    ASSERT_NE(t.find(name), nullptr) << name;
    EXPECT_EQ(t.find(name)->mode, mode) << name;
  }
  struct Case {
    const char* name;
    bool ok;
    std::string payload;
  };
  const Case bytes_calls[] = {
      {"set_tray_tone", false,
       json("invalid args `tone` for command `set_tray_tone`: command set_tray_tone expected a value for key tone "
            "but the IPC call used a bytes payload")
           .dump()},
      {"set_tray_texts", false,
       json("invalid args `texts` for command `set_tray_texts`: command set_tray_texts expected a value for key "
            "texts but the IPC call used a bytes payload")
           .dump()},
      // The room's name may be absent: no tray here, so the change leaves no trace.
      {"set_tray_room", true, "null"},
  };
  for (const auto& c : bytes_calls) {
    // A raw-bytes call has no JSON arguments, so null is passed along with the flag.
    auto r = call(c.name, nullptr, true);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->ok, c.ok) << c.name;
    EXPECT_EQ(r->payload, c.payload) << c.name;
  }
  // A repeated key matters only to the record that refuses it.
  auto tone = call("set_tray_tone", json{{"tone", "busy"}}, false, "tone");
  ASSERT_TRUE(tone);
  EXPECT_TRUE(tone->ok) << tone->payload;
}

// Every module's list goes through the same route: a raw-bytes call is refused
// for the first argument a command cannot run without, named as the view sent it.
TEST_F(DispatcherTest, RawBytesCallsAreRefusedForTheFirstRequiredArgument) {
  const struct {
    const char* name;
    const char* key;
  } refused[] = {
      {"set_bar_size", "width"},  {"set_bar_hit_rects", "rects"},
      {"set_app_phase", "phase"}, {"open_window", "kind"},
      {"open_meeting", "room"},   {"mic_test_echo", "input"},
      {"probe_input", "spec"},    {"vcam_load_bank_avatar", "avatarId"},
  };
  for (const auto& c : refused) {
    auto r = call(c.name, nullptr, true);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->ok) << c.name;
    // The positions are swapped on purpose: {0} is the command and {1} the key, and each appears
    // twice. For set_bar_size the text names width, although the command may need further
    // arguments as well.
    EXPECT_EQ(json::parse(r->payload), fmt::format("invalid args `{1}` for command `{0}`: command {0} expected a "
                                                   "value for key {1} but the IPC call used a bytes payload",
                                                   c.name, c.key))
        << c.name;
  }
  // A command whose first argument is no text reads the empty arguments instead.
  auto hold = call("set_preview_hold", nullptr, true);
  ASSERT_TRUE(hold);
  // The reason here is a missing key, not a bytes payload, which shows that this command got past
  // the raw-bytes check and failed on reading its argument.
  EXPECT_EQ(json::parse(hold->payload),
            "invalid args `on` for command `set_preview_hold`: command set_preview_hold missing required key on");
}

// An entry runs where it says: at once, as a task when it waits for the main
// loop, on the blocking pool when it blocks; and a bytes body answers raw bytes.
TEST_F(DispatcherTest, ModuleEntriesRunTheirWayAndAnswerBytes) {
  // Only the mode that module_command picks is checked with this body, so it does nothing and is
  // not run.
  const auto body = [](AppHandle&, const json&) -> CommandResult { return nullptr; };
  // Blocking outweighs waiting for the main loop: the last entry sets both and goes to the pool.
  // Only an entry with neither runs at once.
  const struct {
    CommandEntry entry;
    Mode mode;
  } ways[] = {
      {{.name = "now", .blocking = false, .run = body}, Mode::Now},
      {{.name = "task", .blocking = false, .run = body, .waits_for_main = true}, Mode::Task},
      {{.name = "pool", .blocking = true, .run = body, .waits_for_main = true}, Mode::Pool},
  };
  for (const auto& w : ways) EXPECT_EQ(module_command(w.entry).mode, w.mode) << w.entry.name;
  const auto& built = command_table();
  for (const auto& [name, mode] : {std::pair{"close_meeting", Mode::Task}, std::pair{"set_caption_layout", Mode::Task},
                                   std::pair{"vcam_preview", Mode::Now}, std::pair{"calib_wav", Mode::Pool}}) {
    ASSERT_NE(built.find(name), nullptr) << name;
    EXPECT_EQ(built.find(name)->mode, mode) << name;
  }

  using Bytes = std::expected<std::vector<unsigned char>, std::string>;
  // Starting from an empty table leaves just the two entries below reachable. They set run_bytes
  // instead of run, once at once and once on the pool.
  table_ = CommandTable();
  table_.add(module_command({.name = "bytes", .blocking = false, .run_bytes = [](AppHandle&, const json&) -> Bytes {
                               return Bytes({1, 2, 3});
                             }}));
  table_.add(module_command({.name = "no_bytes", .blocking = true, .run_bytes = [](AppHandle&, const json&) -> Bytes {
                               return std::unexpected(std::string("not_started"));
                             }}));
  auto bytes = call("bytes", json::object());
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->ok && bytes->binary);
  EXPECT_EQ(bytes->payload, "AQID");
  auto none = call("no_bytes", json::object());
  ASSERT_TRUE(none);
  // A failing bytes command answers with ordinary error text, so the binary flag must be off too;
  // otherwise the receiver would try to decode the message.
  EXPECT_FALSE(none->ok || none->binary);
  EXPECT_EQ(none->payload, R"("not_started")");
}

// A shell destroyed while a command still runs on another thread waits for it:
// the body keeps its shell, state and main loop until it has answered.
TEST(DispatcherShellTest, DestroyingTheShellWaitsForTheCommandsStillRunning) {
  // Held by pointer so that the test chooses the moment of destruction.
  auto app = std::make_unique<shell::Shell>(shell::AppConfig{});
  app->states().manage<Phase>(std::make_shared<Phase>());
  // The first promise reports that the body has started; the second keeps it waiting until the
  // shell is being destroyed.
  std::promise<void> entered, go;
  std::shared_future<void> go_signal = go.get_future().share();
  std::atomic<bool> kept{false};
  CommandTable t;
  t.add({"slow", Mode::Pool, [&](CallContext& c, const json&) -> std::expected<Answer, std::string> {
           entered.set_value();
           go_signal.wait();
           // The main thread is inside the destructor by now, so this returns only if the shell
           // still serves its main loop while it waits. Were the loop stopped first, the body and
           // the destructor would wait for each other or the work would be turned down.
           const bool main_loop_ran = c.app.run_on_main_wait([&c] { return c.app.on_main_thread(); });
           kept = main_loop_ran && c.app.try_state<Phase>() != nullptr;
           return Answer(ojson(true));
         }});
  auto reply = std::make_shared<CapturedReply>();
  auto answer = reply->result();
  ASSERT_TRUE(
      invoke_handler(*app, shell::Invocation{"slow", json::object(), false, {}, "main", reply, std::nullopt}, t));
  // Without this wait the destruction could begin before the body runs, and the test would not
  // show that a running command is waited for.
  entered.get_future().wait();

  // Lets the body go on once the destruction has begun (no hold is granted then).
  shell::Shell* raw = app.get();
  // The releaser uses the raw pointer because the owning one is being reset on the main thread.
  // The shell stays alive meanwhile: its destructor waits for the body, and the body waits for go.
  // Each hold granted in the loop is let go again at once, so the loop itself does not keep the
  // shell.
  std::thread releaser([&] {
    while (raw->hold()) std::this_thread::yield();
    go.set_value();
  });
  app.reset();
  releaser.join();
  EXPECT_TRUE(kept.load());
  // Waiting zero seconds asks whether the answer was already there when reset returned, not
  // whether it comes soon after.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get().payload, "true");
}

}  // namespace
