// The settings store and the views' settings commands against a real file.
#include "storage/appstate/state.hpp"
#include "storage/settings/changes.hpp"
#include "storage/settings/normalize.hpp"
#include "storage/settings/store.hpp"

#include "base/runtime/thread.hpp"

#include "base/common/files.hpp"
#include "support/eventually.hpp"
#include "support/forked_child.hpp"
#include "support/lock_holder.hpp"
#include "support/full_disk.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

namespace velmora {
namespace {

using test::ScopedEnv;
using test::TempDir;

// What the subscribers were told, with the views' events already sent at the
// time of each change.
struct Published {
  SettingsChange::Kind kind;
  std::optional<Settings> settings;
  std::size_t views_told;
};

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    JsonStoreFile::close(settings_store_path());
    app.states().manage<app::BarMove>(bar_move);
    subscribe_settings(app, [this](AppHandle&, const SettingsChange& c) {
      std::lock_guard lock(published_mu);
      published.push_back({c.kind, c.settings ? std::optional<Settings>(*c.settings) : std::nullopt,
                           app.events_named("vt://settings").size()});
    });
  }
  std::vector<Published> published_of(SettingsChange::Kind kind) const {
    std::vector<Published> out;
    for (const auto& p : published)
      if (p.kind == kind) out.push_back(p);
    return out;
  }
  void user_moved_bar() {
    std::lock_guard lock(bar_move->mu);
    bar_move->time_ms = 1;
    bar_move->x = 7;
  }
  bool bar_move_forgotten() {
    std::lock_guard lock(bar_move->mu);
    return !bar_move->time_ms && bar_move->x == 0;
  }
  void TearDown() override { JsonStoreFile::close(settings_store_path()); }
  json file() { return json::parse(*read_file(settings_store_path())); }
  // The copies kept beside the file, by content.
  std::vector<std::string> kept_copies() {
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(settings_store_path().parent_path()))
      if (e.path().filename().string().starts_with("settings.json.unreadable-")) kept.push_back(*read_file(e.path()));
    return kept;
  }
  void write(const std::string& text) {
    ASSERT_TRUE(write_file_atomic(settings_store_path(), text));
    JsonStoreFile::close(settings_store_path());
  }

  TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  ScopedEnv e1{"VT_SERVER_URL", nullptr}, e2{"VT_FORCE_ENV", nullptr}, e3{"VT_TOKEN", nullptr},
      e4{"VT_VOICE_ID", nullptr};
  test::RecordingApp app;
  std::shared_ptr<app::BarMove> bar_move = std::make_shared<app::BarMove>();
  std::mutex published_mu;  // the concurrency test saves from two threads
  std::vector<Published> published;
};

TEST_F(Store, GetWithoutFileGivesNormalisedDefaultsWithOverrides) {
  ScopedEnv env("VT_SERVER_URL", "wss://env/ws");
  auto v = get_settings(app);
  EXPECT_EQ(v["serverUrl"], "wss://env/ws");
  EXPECT_FALSE(std::filesystem::exists(settings_store_path()));
}

TEST_F(Store, SaveKeepsOwnFieldsAndOtherKeysAndWritesPrivately) {
  write(R"({"windows":{"main":{"x":1}},"duckRestore":[{"key":"a","level":0.5}],
            "settings":{"notifications":[{"id":"a","kind":"k","at":3},{"id":"b","kind":"k","at":2},
                                          {"id":"c","kind":"k","at":1}],
                        "originalBedLevel":0.5,"barPoint":[5,6],"hearOriginal":true}})");
  Settings in = default_settings();
  in.translateIn = false;
  in.originalBedLevel = 1.0f;
  in.barAccent = "pink";
  auto r = save_settings(app, in);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["notifications"].size(), 3u);
  EXPECT_EQ((*r)["translateIn"], true);
  EXPECT_EQ((*r)["originalBedLevel"], 0.5);
  EXPECT_EQ((*r)["barPoint"], ojson::parse("[5,6]"));
  EXPECT_EQ((*r)["hearOriginal"], true);
  json f = file();
  EXPECT_EQ(f["windows"]["main"]["x"], 1);
  EXPECT_EQ(f["duckRestore"][0]["key"], "a");
  EXPECT_EQ(f["settings"]["barAccent"], "pink");
  struct stat st {};
  ASSERT_EQ(stat(settings_store_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Published to the subscribers, then the event with the stored record.
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].kind, SettingsChange::Kind::Saved);
  EXPECT_EQ(published[0].settings->barAccent, "pink");
  EXPECT_EQ(published[0].views_told, 0u);
  auto ev = app.events_named("vt://settings");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, *r);
}

// The environment's overrides hold for the run; the file keeps what the user stored.
TEST_F(Store, EnvironmentOverridesAreNeverStored) {
  write(R"({"settings":{"serverUrl":"wss://mine.example/ws","voiceId":""}})");
  ScopedEnv url("VT_SERVER_URL", "ws://127.0.0.1:9/ws");
  ScopedEnv force("VT_FORCE_ENV", "1");
  ScopedEnv voice("VT_VOICE_ID", "env-voice");
  ScopedEnv token("VT_TOKEN", "env-token");
  Settings run = load_settings(app);
  ASSERT_EQ(run.serverUrl, "ws://127.0.0.1:9/ws");
  ASSERT_EQ(run.token, "env-token");
  run.barAccent = "pink";
  ASSERT_TRUE(save_settings(app, run));
  ASSERT_TRUE(save_settings_patch(app, json{{"barOpacity", 80}}));
  json f = file()["settings"];
  EXPECT_EQ(f["serverUrl"], "wss://mine.example/ws");
  EXPECT_EQ(f["voiceId"], "");
  EXPECT_EQ(f["token"], "");
  EXPECT_EQ(f["barAccent"], "pink");
  EXPECT_EQ(f["barOpacity"], 80);
  // What the user changes is stored, the override still on top for the run.
  ASSERT_TRUE(save_settings_patch(app, json{{"serverUrl", "wss://other.example/ws"}}));
  EXPECT_EQ(file()["settings"]["serverUrl"], "wss://other.example/ws");
  EXPECT_EQ(load_settings(app).serverUrl, "ws://127.0.0.1:9/ws");
}

TEST_F(Store, ServerAddressMustBeAWebSocketAddress) {
  for (const char* bad : {"javascript:alert(1)", "https://example.com/ws", "file:///etc/passwd", "wss://a/\nb"}) {
    SCOPED_TRACE(bad);
    Settings s = default_settings();
    s.serverUrl = bad;
    auto r = save_settings(app, s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("serverUrl ")) << r.error();
    EXPECT_FALSE(save_settings_patch(app, json{{"serverUrl", bad}}));
  }
  EXPECT_FALSE(std::filesystem::exists(settings_store_path()));
  for (const char* good : {"", "ws://127.0.0.1:8010/ws", " wss://pod.example/ws "})
    EXPECT_TRUE(save_settings_patch(app, json{{"serverUrl", good}})) << good;
}

TEST_F(Store, PatchCases) {
  struct Case {
    const char* name;
    const char* patch;
    const char* error;  // nullptr: success
    std::function<void(const ojson&)> check;
  };
  const std::vector<Case> cases = {
      {"one key", R"({"barAccent":"blue"})", nullptr, [](const ojson& r) { EXPECT_EQ(r["barAccent"], "blue"); }},
      {"notifications ignored", R"({"notifications":[]})", nullptr,
       [](const ojson& r) { EXPECT_EQ(r["notifications"].size(), 1u); }},
      {"monitor replaced whole", R"({"monitor":{"volume":0.2}})", nullptr,
       [](const ojson& r) { EXPECT_EQ(r["monitor"].dump(), R"({"enabled":false,"volume":0.2,"ear":"both"})"); }},
      {"not an object (array)", "[]", "patch must be an object", nullptr},
      {"not an object (text)", R"("x")", "patch must be an object", nullptr},
      {"bad type", R"({"gateMs":"x"})", "invalid type: string \"x\", expected u32", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(R"({"settings":{"monitor":{"enabled":true,"ear":"left"},
              "notifications":[{"id":"a","kind":"k","at":1}]}})");
    app.clear();
    published.clear();
    auto r = save_settings_patch(app, json::parse(c.patch));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_TRUE(app.events().empty());
      EXPECT_TRUE(published.empty());
      EXPECT_EQ(file()["settings"]["monitor"]["ear"], "left");  // nothing stored
    } else {
      ASSERT_TRUE(r) << r.error();
      c.check(*r);
      EXPECT_EQ(to_sorted(*r), to_sorted(settings_to_view(*settings_from_json(file()["settings"]))));
      EXPECT_EQ(app.events_named("vt://settings").size(), 1u);
      ASSERT_EQ(published.size(), 1u);
      EXPECT_EQ(published[0].kind, SettingsChange::Kind::Saved);
      EXPECT_EQ(published[0].views_told, 0u);
    }
  }
}

TEST_F(Store, PatchOfAnchorForgetsTheBarsPositionAndPublishesTheAnchor) {
  write(R"({"settings":{"barPosition":[1,2],"barPoint":[3,4]}})");
  user_moved_bar();
  auto r = save_settings_patch(app, json::parse(R"({"barAnchor":"top-right"})"));
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["barPosition"].is_null());
  EXPECT_TRUE((*r)["barPoint"].is_null());
  EXPECT_TRUE(bar_move_forgotten());
  // Saved (before the views hear of it), then the anchor (after).
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].kind, SettingsChange::Kind::Saved);
  EXPECT_EQ(published[1].kind, SettingsChange::Kind::BarAnchored);
  EXPECT_EQ(published[1].settings->barAnchor, "top-right");
  EXPECT_EQ(published[1].views_told, 1u);

  // "free" keeps the position and places nothing.
  write(R"({"settings":{"barPosition":[1,2]}})");
  user_moved_bar();
  r = save_settings_patch(app, json::parse(R"({"barAnchor":"free"})"));
  EXPECT_EQ((*r)["barPosition"], ojson::parse("[1,2]"));
  EXPECT_FALSE(bar_move_forgotten());
  EXPECT_EQ(published_of(SettingsChange::Kind::BarAnchored).size(), 1u);
}

TEST_F(Store, NotificationOps) {
  write(R"({"settings":{"notifications":[{"id":"a","kind":"k","at":5},{"id":"b","kind":"k","at":4}]}})");
  AppNotification dup{"a", "k", 100, false, {}};
  auto r = notifications_update(app, "push", dup, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]["at"], 5);

  r = notifications_update(app, "push", AppNotification{"c", "k", 4, false, {}}, std::nullopt);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[1]["id"], "c");  // inserted at the front, equal `at` keeps it before "b"

  r = notifications_update(app, "read", std::nullopt, std::string("b"));
  EXPECT_EQ((*r)[2]["read"], true);
  EXPECT_EQ((*r)[0]["read"], false);
  r = notifications_update(app, "read", std::nullopt, std::nullopt);
  for (const auto& n : *r) EXPECT_EQ(n["read"], true);

  EXPECT_EQ(notifications_update(app, "push", std::nullopt, std::nullopt).error(), "push without item");
  EXPECT_EQ(notifications_update(app, "archive", std::nullopt, std::nullopt).error(), "unknown op archive");
  r = notifications_update(app, "clear", std::nullopt, std::nullopt);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(file()["settings"]["notifications"].empty());
  EXPECT_TRUE(published.empty());
}

TEST_F(Store, UnreadableStoredValueIsKeptBesideTheFileOncePerContent) {
  auto copies = [&] {
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(settings_store_path().parent_path()))
      if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) kept.push_back(*read_file(e.path()));
    return kept;
  };
  // The bytes as they were, spacing and key order included.
  const std::string text = "{ \"windows\":{},\n  \"settings\":{\"gateMs\":\"broken\",\"barAccent\":\"pink\"} }";
  write(text);
  EXPECT_EQ(load_settings(app).barAccent, "green");
  load_settings(app);  // the same store again: nothing more is written
  ASSERT_EQ(copies(), std::vector<std::string>{text});
  // Later starts that meet the same file add no copy; a different content adds one.
  for (int start = 0; start < 3; ++start) {
    JsonStoreFile::close(settings_store_path());
    load_settings(app);
  }
  EXPECT_EQ(copies().size(), 1u);
  write(R"({"settings":{"gateMs":"other"}})");
  load_settings(app);
  EXPECT_EQ(copies().size(), 2u);
}

TEST_F(Store, DeeplyNestedSettingsAreRefusedAndKeptAsTheyWere) {
  // A small file of many levels: read, copied and written only by its bytes.
  std::string text = R"({"windows":{},"settings":)";
  text += std::string(100000, '[') + std::string(100000, ']') + "}";
  write(text);
  EXPECT_EQ(load_settings(app), normalize_settings(default_settings()));
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(settings_store_path().parent_path()))
    if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(*read_file(kept[0]), text);
  // The defaults replace the value at the next save, and the file is small again.
  ASSERT_TRUE(save_settings_patch(app, json{{"barAccent", "blue"}}));
  EXPECT_EQ(file()["settings"]["barAccent"], "blue");
  EXPECT_LT(std::filesystem::file_size(settings_store_path()), 64u * 1024u);
}

// A stored address that a save would refuse (written by hand, or before the
// rule) is not carried on: it would be dialled as it is, and every later save,
// of any field, would be refused for it.
TEST_F(Store, StoredServerAddressTheSaveRuleRefusesIsReplacedAndKeptAside) {
  const std::string huge = "wss://" + std::string(3 * 1024 * 1024, 'a');
  for (const std::string& bad :
       {std::string("javascript:alert(1)"), std::string("file:///etc/passwd"), std::string("wss://a/\nb"), huge}) {
    SCOPED_TRACE(bad.substr(0, 40));
    const std::string text = json{{"settings", {{"serverUrl", bad}, {"barAccent", "pink"}}}}.dump();
    write(text);
    Settings s = load_settings(app);
    EXPECT_EQ(s.serverUrl, default_settings().serverUrl);
    EXPECT_EQ(s.barAccent, "pink");
    EXPECT_EQ(get_settings(app)["serverUrl"], default_settings().serverUrl);
    auto copies = kept_copies();
    EXPECT_EQ(std::count(copies.begin(), copies.end(), text), 1);
    // Saves of other fields work again, from the views' record or a patch.
    ASSERT_TRUE(save_settings_patch(app, json{{"barOpacity", 80}}));
    ASSERT_TRUE(save_settings(app, load_settings(app)));
    EXPECT_EQ(file()["settings"]["serverUrl"], default_settings().serverUrl);
    EXPECT_EQ(file()["settings"]["barAccent"], "pink");
  }
}

TEST_F(Store, ValuesTooLargeForWhatTheyHoldAreRefused) {
  write(R"({"settings":{"barAccent":"pink"}})");
  const std::string long_url = "wss://" + std::string(3 * 1024 * 1024, 'a');
  Settings s = default_settings();
  s.serverUrl = long_url;
  auto r = save_settings(app, s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("serverUrl ")) << r.error();
  r = save_settings_patch(app, json{{"serverUrl", long_url}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("serverUrl ")) << r.error();
  // The record as a whole: a name, a list or a notification far beyond any real one.
  std::vector<std::string> keys;
  for (int i = 0; i < 40000; ++i) keys.push_back("Key" + std::to_string(i));
  for (const json& patch :
       {json{{"account", {{"name", std::string(300000, 'n')}}}},
        json{{"voices", json::array({{{"id", "v"}, {"name", std::string(300000, 'v')}}})}}, json{{"pttKeys", keys}}}) {
    r = save_settings_patch(app, patch);
    ASSERT_FALSE(r) << patch.dump().substr(0, 40);
    EXPECT_NE(r.error().find("too large"), std::string::npos) << r.error();
  }
  AppNotification big{"n", "k", 1, false, {{"text", std::string(300000, 't')}}};
  auto n = notifications_update(app, "push", big, std::nullopt);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().find("too large"), std::string::npos) << n.error();
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(file()["settings"]["barAccent"], "pink");
  EXPECT_LT(std::filesystem::file_size(settings_store_path()), 64u * 1024u);
}

// A file too large to be real, or a record too large because of one field:
// the fields that can be read stay (not the first run's defaults), what is too
// large is left out, the file as it was is kept beside it, the next save
// passes, and the user is told once, by an entry of the bell's list.
TEST_F(Store, TooLargeStoresKeepTheirReadableFieldsAndTellTheUserOnce) {
  on_store_repair([](const StoreRepair&) {});  // repairs of earlier tests are not this one's
  tell_store_repairs(app);
  struct Case {
    const char* what;
    std::string text;
    std::string dropped;
  };
  const Case cases[] = {
      {"a file beyond the read bound",
       R"({"settings":{"barAccent":"pink"},"junk":")" + std::string(6 << 20, 'j') + "\"}", "junk"},
      {"a record one field makes too large",
       R"({"settings":{"barAccent":"pink","token":")" + std::string(300 * 1024, 't') + "\"}}", "settings.token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    app.clear();
    Settings s = load_settings(app);
    EXPECT_EQ(s.barAccent, "pink");
    EXPECT_EQ(s.token, default_settings().token);
    ASSERT_EQ(kept_copies().size(), 1u);
    EXPECT_EQ(json::parse(kept_copies()[0]), json::parse(c.text));
    ASSERT_TRUE(test::eventually([&] { return !load_settings(app).notifications.empty(); }));
    // The bell's entry is pushed by a background job: it has ended once the entry is there.
    EXPECT_TRUE(runtime::join_background_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)).empty());
    const auto list = load_settings(app).notifications;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, "store");
    EXPECT_EQ(list[0].params.at("file"), "settings.json");
    EXPECT_EQ(list[0].params.at("dropped"), c.dropped);
    EXPECT_EQ(json::parse(*read_file(list[0].params.at("copy"))), json::parse(c.text));
    ASSERT_TRUE(save_settings_patch(app, json{{"barOpacity", 80}}));
    EXPECT_LT(std::filesystem::file_size(settings_store_path()), 64u * 1024u);
    EXPECT_EQ(file()["settings"]["barOpacity"], 80);
    EXPECT_EQ(file()["settings"]["barAccent"], "pink");
    // The next start has nothing more to tell.
    JsonStoreFile::close(settings_store_path());
    EXPECT_EQ(load_settings(app).notifications.size(), 1u);
    for (const auto& e : std::filesystem::directory_iterator(settings_store_path().parent_path()))
      if (e.path().filename().string().starts_with("settings.json.unreadable-")) std::filesystem::remove(e.path());
    JsonStoreFile::close(settings_store_path());
    std::filesystem::remove(settings_store_path());
  }
  on_store_repair(nullptr);
}

// Another process holds settings.json's lock and is stopped: every save
// answers the lock's text within its wait and changes nothing; the reads go on;
// once the holder is gone the same save passes.
TEST_F(Store, SavesWhileAStoppedProcessHoldsTheLockFailInTime) {
  ASSERT_TRUE(save_settings_patch(app, json{{"barAccent", "pink"}}));
  app.clear();
  published.clear();
  test::StoppedLockHolder holder(settings_store_path().string() + ".lock");
  ASSERT_TRUE(holder.locked());
  const std::string busy = store_busy_text(settings_store_path(), kStoreLockWait);
  EXPECT_EQ(busy,
            "settings.json is in use by another process: its lock settings.json.lock was not released within 3 s");
  auto r = save_settings_patch(app, json{{"barAccent", "blue"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), busy);
  Settings s = load_settings(app);
  s.barAccent = "orange";
  auto full = save_settings(app, s);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), busy);
  auto n = notifications_update(app, "push", AppNotification{"n", "k", 1, false, {}}, std::nullopt);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), busy);
  EXPECT_EQ(get_settings(app)["barAccent"], "pink");
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(published.empty());
  holder.end();
  ASSERT_TRUE(save_settings_patch(app, json{{"barAccent", "blue"}}));
  EXPECT_EQ(file()["settings"]["barAccent"], "blue");
}

// A full disk: the save fails, says so, and the running settings stay as stored.
TEST_F(Store, SaveThatCannotBeWrittenChangesNothing) {
  ASSERT_TRUE(save_settings_patch(app, json{{"barAccent", "pink"}}));
  app.clear();
  published.clear();
  {
    test::FullDisk full(512);
    auto r = save_settings_patch(app, json{{"barAccent", "blue"}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(std::strerror(EFBIG)), std::string::npos) << r.error();
    Settings s = load_settings(app);
    s.barAccent = "orange";
    EXPECT_FALSE(save_settings(app, s));
    EXPECT_FALSE(notifications_update(app, "push", AppNotification{"n", "k", 1, false, {}}, std::nullopt));
    SettingsHold held;
    ASSERT_TRUE(held);
    Settings t = load_settings();
    t.barPoint = Point{4, 4};
    EXPECT_FALSE(store_settings(t));
  }
  Settings now = load_settings(app);
  EXPECT_EQ(now.barAccent, "pink");
  EXPECT_TRUE(now.notifications.empty());
  EXPECT_FALSE(now.barPoint);
  EXPECT_EQ(get_settings(app)["barAccent"], "pink");
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(file()["settings"]["barAccent"], "pink");
  ASSERT_TRUE(save_settings_patch(app, json{{"barAccent", "blue"}}));
  EXPECT_EQ(load_settings(app).barAccent, "blue");
}

// Two instances of the application for one user (two sessions) save at the
// same time: neither writes back a stale copy over the other's changes.
TEST_F(Store, TwoProcessesSavingTogetherKeepEachOthersChanges) {
  ASSERT_TRUE(save_settings_patch(app, json{{"barAccent", "pink"}}));
  auto push = [this](const std::string& id, std::int64_t at) {
    return notifications_update(app, "push", AppNotification{id, "k", at, false, {}}, std::nullopt).has_value();
  };
  test::ForkedChild other([&] {
    for (int i = 0; i < 20; ++i)
      if (!push("c" + std::to_string(i), 100 + i)) return 1;
    return save_settings_patch(app, json{{"barOpacity", 70}}) ? 0 : 1;
  });
  other.go();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(push("p" + std::to_string(i), 200 + i));
  ASSERT_TRUE(save_settings_patch(app, json{{"barScale", 1.5}}));
  ASSERT_EQ(other.wait(), 0);
  const json stored = file()["settings"];
  std::set<std::string> ids;
  for (const auto& n : stored["notifications"]) ids.insert(n["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_TRUE(ids.count("c19") && ids.count("p19"));
  EXPECT_EQ(stored["barOpacity"], 70);
  EXPECT_EQ(stored["barScale"], 1.5);
  EXPECT_EQ(stored["barAccent"], "pink");
  // This instance answers what the other stored too.
  EXPECT_EQ(load_settings(app).barOpacity, 70);
}

TEST_F(Store, UnopenableStoreGivesPlainDefaultsAndSaveFails) {
  // A folder where the file should be: it exists but cannot be read.
  std::filesystem::create_directories(settings_store_path());
  ScopedEnv env("VT_SERVER_URL", "wss://env/ws");
  Settings s = load_settings(app);
  EXPECT_EQ(s, default_settings());  // not normalised: no override
  auto r = save_settings(app, default_settings());
  EXPECT_FALSE(r);
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(published.empty());
}

TEST_F(Store, ConcurrentChangesOfDifferentKeysAreAllKept) {
  // Two writers of different keys under the settings lock: neither loses the other's key.
  std::atomic<bool> go{false};
  std::thread a([&] {
    while (!go) {}
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(save_settings_patch(app, json{{"barAccent", "blue"}}));
  });
  std::thread b([&] {
    while (!go) {}
    for (int i = 0; i < 20; ++i) {
      SettingsHold held;
      ASSERT_TRUE(held);
      Settings s = load_settings();
      s.barPoint = Point{i, i};
      ASSERT_TRUE(store_settings(s));
    }
  });
  go = true;
  a.join();
  b.join();
  Settings s = load_settings();
  EXPECT_EQ(s.barAccent, "blue");
  EXPECT_EQ(s.barPoint, (Point{19, 19}));
}

}  // namespace
}  // namespace velmora
