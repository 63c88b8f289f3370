// The vault's chunking, fallback file and migration against an in-memory keyring.
#include "storage/vault/commands.hpp"
#include "storage/vault/vault.hpp"

#include "base/common/files.hpp"
#include "storage/settings/json_store.hpp"
#include "support/forked_child.hpp"
#include "support/lock_holder.hpp"
#include "support/full_disk.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace velmora::vault {
namespace {

using test::TempDir;

// An in-memory keyring that can be told to fail.
struct FakeKeyring : Keyring {
  std::map<std::string, std::string> entries;
  bool fail_all = false;
  bool probe_reads_nothing = false;
  int fail_set_after = -1;  // number of successful sets before sets start failing
  int fail_only_set = -1;   // the one set (counting every set) that fails
  int sets = 0;
  int ops = 0;
  // Called at every set (a keyring that waits on an unlock prompt).
  std::function<void()> on_set;

  std::expected<std::optional<std::string>, std::string> get(const std::string& user) override {
    ++ops;
    if (fail_all) return std::unexpected("no secret service");
    if (probe_reads_nothing && user == "vt-probe") return std::optional<std::string>{};
    auto it = entries.find(user);
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> set(const std::string& user, const std::string& text) override {
    ++ops;
    if (on_set) on_set();
    if (fail_all) return std::unexpected("no secret service");
    if (fail_set_after >= 0 && sets >= fail_set_after) return std::unexpected("keyring locked");
    if (fail_only_set >= 0 && sets++ == fail_only_set) return std::unexpected("keyring locked");
    if (fail_only_set < 0) ++sets;
    entries[user] = text;
    return {};
  }
  std::expected<void, std::string> remove(const std::string& user) override {
    ++ops;
    if (fail_all) return std::unexpected("no secret service");
    entries.erase(user);
    return {};
  }
};

class VaultTest : public ::testing::Test {
 protected:
  void TearDown() override { JsonStoreFile::close(auth()); }
  std::filesystem::path auth() const { return dir / "auth.json"; }
  Vault make() { return Vault(keyring, auth()); }
  TempDir dir;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

TEST(Chunks, SplitRules) {
  EXPECT_EQ(split_chunks(""), std::vector<std::string>{""});
  EXPECT_EQ(split_chunks(std::string(1000, 'a')).size(), 1u);
  auto two = split_chunks(std::string(1001, 'a'));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].size(), 1u);
  auto cut = split_chunks(std::string(999, 'a') + "\xC3\xA9" + "b");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].size(), 999u);
  EXPECT_EQ(cut[1],
            "\xC3\xA9"
            "b");
  // Bytes that are not text are kept too, whole, in order.
  const std::string odd = std::string(999, 'a') +
                          "\xE2\x82"
                          "b\xFF";
  auto kept = split_chunks(odd);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0] + kept[1], odd);
  EXPECT_EQ(kept[0].size(), 999u);
}

TEST(Chunks, HeaderParsing) {
  EXPECT_EQ(parse_chunk_header("vt1:+2"), 2u);
  EXPECT_EQ(parse_chunk_header("vt1:0"), 0u);
  EXPECT_EQ(parse_chunk_header("vt1:18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"vt1:", "vt1:-2", "vt1:2a", "vt1:18446744073709551616", "vt2:1", "vt1:+"})
    EXPECT_FALSE(parse_chunk_header(bad)) << bad;
}

TEST_F(VaultTest, KeyringRoundTripsAndStaleChunks) {
  auto v = make();
  ASSERT_TRUE(v.set("k", ""));
  EXPECT_EQ(v.mode(), Vault::Mode::Keyring);
  EXPECT_EQ(keyring->entries["k"], "vt1:1");
  EXPECT_EQ(keyring->entries["k#0"], "");
  EXPECT_EQ(v.get("k"), std::optional<std::string>(""));
  EXPECT_FALSE(keyring->entries.count("vt-probe"));

  std::string five(4500, 'x'), three(2500, 'y');
  ASSERT_TRUE(v.set("k", five));
  EXPECT_EQ(keyring->entries["k"], "vt1:5");
  ASSERT_TRUE(v.set("k", three));
  EXPECT_EQ(keyring->entries["k"], "vt1:3");
  EXPECT_TRUE(keyring->entries.count("k#2"));
  EXPECT_FALSE(keyring->entries.count("k#3"));
  EXPECT_FALSE(keyring->entries.count("k#4"));
  EXPECT_EQ(v.get("k"), three);

  ASSERT_TRUE(v.remove("k"));
  EXPECT_TRUE(keyring->entries.empty());
  EXPECT_TRUE(v.remove("missing"));
  EXPECT_EQ(v.get("missing"), std::nullopt);
}

TEST_F(VaultTest, ForeignAndDamagedEntries) {
  auto v = make();
  keyring->entries["plain"] = "vt1:2a";
  EXPECT_EQ(v.get("plain"), "vt1:2a");  // not a header: the value itself
  keyring->entries["half"] = "vt1:2";
  keyring->entries["half#0"] = "a";
  EXPECT_EQ(v.get("half"), std::nullopt);  // a missing chunk reads as absent
  keyring->entries["huge"] = "vt1:18446744073709551615";
  int before = keyring->ops;
  EXPECT_EQ(v.get("huge"), std::nullopt);
  ASSERT_TRUE(v.set("huge", "fresh"));
  ASSERT_TRUE(v.remove("huge"));
  EXPECT_LT(keyring->ops - before, 20);  // refused, never walked
}

TEST_F(VaultTest, FailedChunkedWriteNeverLeavesAMix) {
  auto v = make();
  const std::string old_value = std::string(1000, 'o') + std::string(1000, 'p') + "q";
  ASSERT_TRUE(v.set("s", old_value));

  // One failing store (the second chunk): the previous chunks are put back.
  keyring->sets = 0;
  keyring->fail_only_set = 1;
  auto r = v.set("s", std::string(2500, 'n'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "keyring locked");
  keyring->fail_only_set = -1;
  EXPECT_EQ(v.get("s"), old_value);

  // The header store fails: same result.
  keyring->sets = 0;
  keyring->fail_only_set = 3;
  ASSERT_FALSE(v.set("s", std::string(2500, 'n')));
  keyring->fail_only_set = -1;
  EXPECT_EQ(v.get("s"), old_value);

  // Every store fails from the second on, so nothing can be put back: the key
  // reads as absent rather than as a mix of both values.
  keyring->sets = 0;
  keyring->fail_set_after = 1;
  ASSERT_FALSE(v.set("s", std::string(2500, 'n')));
  keyring->fail_set_after = -1;
  EXPECT_EQ(v.get("s"), std::nullopt);

  // A later successful write replaces everything.
  ASSERT_TRUE(v.set("s", "new"));
  EXPECT_EQ(v.get("s"), "new");
}

TEST_F(VaultTest, FileFallbackWhenKeyringFails) {
  keyring->fail_all = true;
  auto v = make();
  EXPECT_EQ(v.get("a"), std::nullopt);
  EXPECT_EQ(v.mode(), Vault::Mode::File);
  ASSERT_TRUE(v.set("a", "session"));
  ASSERT_TRUE(v.set("n", "1"));
  struct stat st {};
  ASSERT_EQ(stat(auth().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(json::parse(*read_file(auth()))["a"], "session");
  EXPECT_EQ(v.get("a"), "session");
  ASSERT_TRUE(v.remove("a"));
  EXPECT_EQ(v.get("a"), std::nullopt);
  // A member that is not a string reads as null.
  ASSERT_TRUE(write_file_atomic(auth(), R"({"num":5,"obj":{}})"));
  JsonStoreFile::close(auth());
  EXPECT_EQ(v.get("num"), std::nullopt);
  EXPECT_EQ(v.get("obj"), std::nullopt);
}

TEST_F(VaultTest, ProbeThatReadsBackNothingFallsBackAndCleansUp) {
  keyring->probe_reads_nothing = true;
  auto v = make();
  ASSERT_TRUE(v.set("a", "x"));
  EXPECT_EQ(v.mode(), Vault::Mode::File);
  EXPECT_FALSE(keyring->entries.count("vt-probe"));
  EXPECT_FALSE(keyring->entries.count("a"));
}

TEST_F(VaultTest, MigrationMovesStringsAndDeletesTheFile) {
  keyring->entries["kept"] = "from-keyring";
  ASSERT_TRUE(write_file_atomic(auth(), R"({"a":"1","kept":"from-file","num":7})"));
  auto v = make();
  EXPECT_EQ(v.get("a"), "1");
  EXPECT_EQ(v.get("kept"), "from-keyring");
  EXPECT_EQ(v.get("num"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(auth()));
}

TEST_F(VaultTest, MigrationThatFailsLeavesTheFileAlone) {
  const std::string text = R"({"a":"1","b":"2"})";
  ASSERT_TRUE(write_file_atomic(auth(), text));
  keyring->fail_set_after = 2;  // the probe and the first chunk succeed, then writes fail
  auto v = make();
  EXPECT_EQ(v.mode(), Vault::Mode::Undecided);
  v.get("x");
  EXPECT_EQ(v.mode(), Vault::Mode::Keyring);
  EXPECT_EQ(*read_file(auth()), text);
}

// The values live in the keyring and auth.json is never opened: a start still
// removes what interrupted saves of the file left, and nothing else.
TEST_F(VaultTest, FirstCommandRemovesStaleTemporaryFilesOfAuthJson) {
  ASSERT_TRUE(write_file_atomic(dir / "auth.json.tmp-Ab12Cd", "{"));
  ASSERT_TRUE(write_file_atomic(dir / "auth.json.tmp-notours", "{"));
  for (const char* name : {"auth.json.tmp-Ab12Cd", "auth.json.tmp-notours"})
    std::filesystem::last_write_time(dir / name, std::filesystem::file_time_type::clock::now() - kStaleTemporaryAge);
  auto v = make();
  EXPECT_TRUE(std::filesystem::exists(dir / "auth.json.tmp-Ab12Cd"));
  EXPECT_EQ(v.get("k"), std::nullopt);
  EXPECT_EQ(v.mode(), Vault::Mode::Keyring);
  EXPECT_FALSE(std::filesystem::exists(dir / "auth.json.tmp-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(dir / "auth.json.tmp-notours"));
  EXPECT_FALSE(std::filesystem::exists(auth()));
}

TEST_F(VaultTest, CommandsUseTheRegisteredVault) {
  test::RecordingApp app;
  app.states().manage<Vault>(std::make_shared<Vault>(keyring, auth()));
  EXPECT_TRUE(kv_get(app, "k").is_null());
  ASSERT_TRUE(kv_set(app, "k", "v"));
  EXPECT_EQ(kv_get(app, "k"), "v");
  ASSERT_TRUE(kv_remove(app, "k"));
  EXPECT_TRUE(kv_get(app, "k").is_null());
}

TEST_F(VaultTest, BadArgumentsNeverReachTheVault) {
  test::RecordingApp app;
  auto vault = std::make_shared<Vault>(keyring, auth());
  app.states().manage<Vault>(vault);
  std::map<std::string, CommandEntry> table;
  for (auto& c : vault_commands()) table.emplace(c.name, c);
  EXPECT_EQ(table.at("kv_get").run(app, json::object()).error(),
            "invalid args `key` for command `kv_get`: command kv_get missing required key key");
  EXPECT_EQ(table.at("kv_set").run(app, json{{"key", "k"}, {"value", 1}}).error(),
            "invalid args `value` for command `kv_set`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(table.at("kv_set").run(app, json{{"key", ""}, {"value", "v"}}).error(), "the key is empty");
  EXPECT_EQ(table.at("kv_set").run(app, json{{"key", std::string("a\0b", 3)}, {"value", "v"}}).error(),
            "the key holds a control character");
  EXPECT_EQ(table.at("kv_set").run(app, json{{"key", "a\nb"}, {"value", "v"}}).error(),
            "the key holds a control character");
  EXPECT_EQ(vault->mode(), Vault::Mode::Undecided);
  EXPECT_EQ(keyring->ops, 0);
  ASSERT_TRUE(table.at("kv_set").run(app, json{{"key", "k"}, {"value", "v"}}));
  EXPECT_EQ(*table.at("kv_get").run(app, json{{"key", "k"}}), "v");
  EXPECT_TRUE(table.at("kv_remove").run(app, json{{"key", "k"}})->is_null());
}

// What a page may store is capped by what the storage holds: a sign-in
// session, a code verifier, a time stamp. Each write of a flood used to rewrite
// a file that only grew.
TEST_F(VaultTest, KeysValuesAndTheFileAreCappedWithAClearError) {
  test::RecordingApp app;
  keyring->fail_all = true;  // the file: there the whole storage is one file
  app.states().manage<Vault>(std::make_shared<Vault>(keyring, auth()));
  const std::string session(20000, 's');
  ASSERT_TRUE(kv_set(app, "sb-auth-token", session));
  struct Case {
    std::string key, value, error;
  };
  const Case cases[] = {
      {"big", std::string(3 * 1024 * 1024, 'x'), "invalid length 3145728, expected a stored sign-in value"},
      {"big", std::string(65537, 'x'), "invalid length 65537, expected a stored sign-in value"},
      {std::string(300, 'k'), "v", "invalid length 300, expected a storage key"},
  };
  for (const auto& c : cases) {
    auto r = kv_set(app, c.key, c.value);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_TRUE(kv_get(app, c.key).is_null());
  }
  ASSERT_TRUE(kv_set(app, "at-the-cap", std::string(65536, 'x')));
  // Many keys: the file stops growing at its cap, with an error that says so.
  std::string last_error;
  for (int i = 0; i < 40 && last_error.empty(); ++i)
    if (auto r = kv_set(app, "flood-" + std::to_string(i), std::string(60000, 'f')); !r) last_error = r.error();
  EXPECT_NE(last_error.find("auth.json"), std::string::npos) << last_error;
  EXPECT_LE(std::filesystem::file_size(auth()), 1024u * 1024u);
  EXPECT_EQ(kv_get(app, "sb-auth-token"), session);
  // What was there still changes and goes.
  ASSERT_TRUE(kv_set(app, "sb-auth-token", "renewed"));
  ASSERT_TRUE(kv_remove(app, "flood-0"));
  EXPECT_EQ(kv_get(app, "sb-auth-token"), "renewed");
}

TEST_F(VaultTest, WriteThatCannotBeStoredChangesNothing) {
  keyring->fail_all = true;
  auto v = make();
  ASSERT_TRUE(v.set("session", std::string(2000, 'a')));
  {
    test::FullDisk full(1024);
    auto r = v.set("session", std::string(3000, 'b'));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(std::strerror(EFBIG)), std::string::npos) << r.error();
    EXPECT_FALSE(v.set("other", std::string(3000, 'c')));
  }
  EXPECT_EQ(v.get("session"), std::string(2000, 'a'));
  EXPECT_EQ(v.get("other"), std::nullopt);
  EXPECT_EQ(json::parse(*read_file(auth()))["session"], std::string(2000, 'a'));
  {
    test::FullDisk full(0);
    EXPECT_FALSE(v.remove("session"));
  }
  EXPECT_EQ(v.get("session"), std::string(2000, 'a'));
}

// Two instances of the application (two sessions of one user) share auth.json:
// each write lands on what the other stored.
TEST_F(VaultTest, TwoProcessesWritingTheFileKeepEachOthersKeys) {
  keyring->fail_all = true;
  auto v = make();
  ASSERT_TRUE(v.set("start", "1"));
  test::ForkedChild other([&] {
    for (int i = 0; i < 20; ++i)
      if (!v.set("c" + std::to_string(i), "child")) return 1;
    return v.remove("start") ? 0 : 1;
  });
  other.go();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(v.set("p" + std::to_string(i), "parent"));
  ASSERT_EQ(other.wait(), 0);
  const json stored = json::parse(*read_file(auth()));
  EXPECT_EQ(stored.size(), 40u) << stored.dump();
  EXPECT_EQ(stored.value("c19", ""), "child");
  EXPECT_EQ(stored.value("p19", ""), "parent");
  EXPECT_FALSE(stored.contains("start"));
  EXPECT_EQ(v.get("c0"), "child");
  EXPECT_EQ(v.get("start"), std::nullopt);
}

// In file mode, auth.json's lock held by a stopped process: kv_set answers
// the lock's text in time and stores nothing; the value the view still holds
// is stored by a later kv_set once the holder is gone.
TEST_F(VaultTest, KvSetWhileAStoppedProcessHoldsTheLockFailsInTime) {
  keyring->fail_all = true;
  test::RecordingApp app;
  app.states().manage<Vault>(std::make_shared<Vault>(keyring, auth()));
  ASSERT_TRUE(kv_set(app, "session", "s1"));
  test::StoppedLockHolder holder(auth().string() + ".lock");
  ASSERT_TRUE(holder.locked());
  auto r = kv_set(app, "session", "s2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), store_busy_text(auth(), kStoreLockWait));
  EXPECT_EQ(kv_get(app, "session"), "s1");
  holder.end();
  ASSERT_TRUE(kv_set(app, "session", "s2"));
  EXPECT_EQ(json::parse(*read_file(auth()))["session"], "s2");
}

// The keyring may wait on the user (an unlock prompt) while items move into
// it: auth.json's lock is free meanwhile, so another instance's save never
// waits on that prompt. An item stored meanwhile stays in the file.
TEST_F(VaultTest, MigrationHoldsNoFileLockAcrossKeyringCalls) {
  ASSERT_TRUE(write_file_atomic(auth(), R"({"a":"1","b":"2"})"));
  int free_at_set = 0, sets_seen = 0;
  keyring->on_set = [&] {
    ++sets_seen;
    const int fd = ::open((auth().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ++free_at_set;
    if (fd >= 0) ::close(fd);
    // Another instance, still on the file, stores an item meanwhile.
    if (sets_seen == 2) {
      ASSERT_TRUE(write_file_atomic(auth(), R"({"a":"1","b":"2","c":"3"})"));
    }
  };
  auto v = make();
  EXPECT_EQ(v.get("a"), "1");
  EXPECT_EQ(v.mode(), Vault::Mode::Keyring);
  EXPECT_GT(sets_seen, 2);
  EXPECT_EQ(free_at_set, sets_seen);
  EXPECT_EQ(json::parse(*read_file(auth())), json::parse(R"({"c":"3"})"));
}

// An auth.json over the 1 MiB its saves may write (older builds wrote any
// size): the session stays, the oversized value is left out, the next kv_set
// passes, and the whole file is kept beside it.
TEST_F(VaultTest, AnAuthFileOverItsBoundKeepsTheSessionAndSavesAgain) {
  keyring->fail_all = true;
  const std::string text = R"({"old":")" + std::string(1100 * 1024, 'o') + R"(","session":"s1"})";
  ASSERT_TRUE(write_file_atomic(auth(), text));
  std::vector<StoreRepair> told;
  on_store_repair([&](const StoreRepair& r) { told.push_back(r); });
  told.clear();
  auto v = make();
  EXPECT_EQ(v.get("session"), "s1");
  EXPECT_EQ(v.get("old"), std::nullopt);
  ASSERT_TRUE(v.set("session", "s2"));
  EXPECT_EQ(json::parse(*read_file(auth())), json::parse(R"({"session":"s2"})"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].dropped, std::vector<std::string>{"old"});
  EXPECT_EQ(*read_file(told[0].copy), text);
  on_store_repair(nullptr);
}

}  // namespace
}  // namespace velmora::vault
