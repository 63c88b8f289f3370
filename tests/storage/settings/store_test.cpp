// The settings store and the views' settings commands against a real file.
#include "storage/appstate/state.hpp"
#include "storage/settings/changes.hpp"
#include "storage/settings/normalize.hpp"
#include "storage/settings/store.hpp"

#include "base/common/files.hpp"
#include "support/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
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
      std::lock_guard lock(settings_lock());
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
