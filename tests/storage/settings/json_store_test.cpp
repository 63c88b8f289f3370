// The shared key-value store files.
#include "storage/settings/json_store.hpp"

#include "base/common/files.hpp"
#include "base/log/log.hpp"
#include "support/forked_child.hpp"
#include "support/lock_holder.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace velmora {
namespace {

TEST(JsonStore, SharedPerFileAndSavedPrivately) {
  test::TempDir dir;
  auto path = dir / "sub" / "store.json";
  auto a = JsonStoreFile::open(path);
  auto b = JsonStoreFile::open(path);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());  // one shared object
  ASSERT_TRUE((*a)->update([](json& d) { d["x"] = 1; }));
  ASSERT_TRUE((*b)->update([](json& d) { d["y"] = "two"; }));
  EXPECT_EQ(json::parse(*read_file(path)), json::parse(R"({"x":1,"y":"two"})"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE((*b)->update([](json& d) { d.erase("x"); }));
  EXPECT_EQ((*a)->entries().size(), 1u);
  // A text over the store's cap is not written, and changes nothing.
  JsonStoreFile::close(path);
  a = JsonStoreFile::open(path, StoreShape{64});
  ASSERT_TRUE(a);
  auto big = (*a)->update([](json& d) { d["z"] = std::string(100, 'z'); });
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "store.json would grow to 127 bytes, more than the 64 it may hold");
  EXPECT_FALSE((*a)->get("z"));
  // What another writer put in the file is read at the next look.
  ASSERT_TRUE(write_file_atomic(path, R"({"w":true})"));
  EXPECT_EQ((*a)->get("w"), json(true));
  EXPECT_FALSE((*a)->get("y"));
  JsonStoreFile::close(path);
}

TEST(JsonStore, ContentThatIsNotAnObjectIsKeptAside) {
  test::TempDir dir;
  auto path = dir / "store.json";
  ASSERT_TRUE(write_file_atomic(path, "{\"settings\": trunc"));
  auto s = JsonStoreFile::open(path);
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->entries().empty());
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("store.json.unreadable-", 0) == 0) {
      ++copies;
      EXPECT_EQ(*read_file(e.path()), "{\"settings\": trunc");
    }
  EXPECT_EQ(copies, 1);
  JsonStoreFile::close(path);
}

TEST(JsonStore, TextNestedBeyondTheLimitIsKeptAsideOnce) {
  test::TempDir dir;
  auto path = dir / "store.json";
  auto nested = [](int levels) {
    return "{\"k\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // At the limit the file reads as it is.
  ASSERT_TRUE(write_file_atomic(path, nested(kMaxStoreDepth)));
  auto s = JsonStoreFile::open(path);
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->get("k").has_value());
  JsonStoreFile::close(path);

  // Beyond it the store starts empty; two openings (two starts) keep one copy.
  const std::string deep = nested(200000);
  ASSERT_TRUE(write_file_atomic(path, deep));
  for (int start = 0; start < 2; ++start) {
    s = JsonStoreFile::open(path);
    ASSERT_TRUE(s);
    EXPECT_TRUE((*s)->entries().empty());
    JsonStoreFile::close(path);
  }
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("store.json.unreadable-", 0) == 0) {
      ++copies;
      EXPECT_EQ(*read_file(e.path()), deep);
    }
  EXPECT_EQ(copies, 1);
}

// A save that was interrupted (the process killed between writing its temporary
// file and renaming it) leaves the temporary file behind; a start removes those
// of its own file, and never one a second instance is still writing.
TEST(JsonStore, StartRemovesStaleTemporaryFilesOfItsOwnFileOnly) {
  for (const char* name : {"settings.json", "auth.json"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const auto path = dir / name;
    const std::string n = name;
    ASSERT_TRUE(write_file_atomic(path, R"({"k":1})"));
    const std::vector<std::string> stale = {n + ".tmp-Ab12Cd", n + ".tmp-zzzzzz", n + ".tmp-000000"};
    const std::vector<std::string> others = {n + ".tmp-Ab12C",        n + ".tmp-Ab12Cde",
                                             n + ".tmp-Ab_2Cd",       n + ".unreadable-20260101T000000000Z",
                                             "other.json.tmp-Ab12Cd", "sub/" + n + ".tmp-Ab12Cd"};
    std::filesystem::create_directories(dir / "sub");
    for (const auto& f : stale) ASSERT_TRUE(write_file_atomic(dir / f, "{"));
    for (const auto& f : others) ASSERT_TRUE(write_file_atomic(dir / f, "{"));

    // Another instance is saving this file: it holds the file's lock while its
    // temporary file exists.
    const std::string live = n + ".tmp-Live01";
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    test::ForkedChild writer([&] {
      int fd = ::open((dir / (n + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 1;
      if (!write_file_atomic(dir / live, "{")) return 1;
      char c = 0;
      if (::write(from_child[1], "w", 1) != 1 || ::read(to_child[0], &c, 1) != 1) return 1;
      return 0;  // ends without renaming, as a killed writer would
    });
    writer.go();
    char c = 0;
    ASSERT_EQ(::read(from_child[0], &c, 1), 1);
    auto store = JsonStoreFile::open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->get("k"), json(1));
    EXPECT_TRUE(std::filesystem::exists(dir / live));
    JsonStoreFile::close(path);
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    ASSERT_EQ(writer.wait(), 0);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);

    // The next start finds the writer gone and its file an hour old: it and the
    // older ones are stale.
    const auto hour_ago = std::filesystem::file_time_type::clock::now() - kStaleTemporaryAge;
    for (const auto& f : stale) std::filesystem::last_write_time(dir / f, hour_ago);
    std::filesystem::last_write_time(dir / live, hour_ago);
    store = JsonStoreFile::open(path);
    ASSERT_TRUE(store);
    JsonStoreFile::close(path);
    EXPECT_FALSE(std::filesystem::exists(dir / live));
    for (const auto& f : stale) EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
    for (const auto& f : others) EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
    EXPECT_EQ(*read_file(path), R"({"k":1})");
  }
}

// A writer that could not use the lock writes without it: a temporary file
// younger than the age limit may be its save in flight, and a start that gets
// the lock at once still leaves it.
TEST(JsonStore, StartLeavesAYoungTemporaryFileWithTheLockFree) {
  test::TempDir dir;
  const auto path = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(path, R"({"k":1})"));
  const auto in_flight = dir / "settings.json.tmp-Fly123";
  const auto old = dir / "settings.json.tmp-Old123";
  ASSERT_TRUE(write_file_atomic(in_flight, "{"));
  ASSERT_TRUE(write_file_atomic(old, "{"));
  std::filesystem::last_write_time(
      old, std::filesystem::file_time_type::clock::now() - kStaleTemporaryAge - std::chrono::minutes(1));
  JsonStoreFile::remove_stale_temporaries(path);
  EXPECT_TRUE(std::filesystem::exists(in_flight));
  EXPECT_FALSE(std::filesystem::exists(old));
}

// Another process took the file's lock and was stopped: a change fails within
// its wait with the text the views show and changes nothing, reads still
// answer, and the same change goes through once the holder is gone.
TEST(JsonStore, ALockHeldByAStoppedProcessFailsChangesInTime) {
  test::TempDir dir;
  const auto path = dir / "auth.json";
  ASSERT_TRUE(write_file_atomic(path, R"({"session":"s1"})"));
  auto store = JsonStoreFile::open(path);
  ASSERT_TRUE(store);
  test::StoppedLockHolder holder(dir / "auth.json.lock");
  ASSERT_TRUE(holder.locked());
  const auto wait = std::chrono::milliseconds(200);
  auto r = (*store)->update([](json& d) { d["session"] = "s2"; }, wait);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "auth.json is in use by another process: its lock auth.json.lock was not released within 0.2 s");
  EXPECT_EQ(r.error(), store_busy_text(path, wait));
  EXPECT_EQ((*store)->get("session"), json("s1"));
  EXPECT_EQ(json::parse(*read_file(path)), json::parse(R"({"session":"s1"})"));
  holder.end();
  ASSERT_TRUE((*store)->update([](json& d) { d["session"] = "s2"; }, wait));
  EXPECT_EQ(json::parse(*read_file(path))["session"], "s2");
  JsonStoreFile::close(path);
}

// A pipe (or any file that is not a regular one) where the store should be:
// refused at once, at the first opening and when one is put there later; what
// the store held stays, and the next change puts a file there again.
TEST(JsonStore, AStoreThatIsAPipeIsRefusedWithoutWaiting) {
  test::TempDir dir;
  const auto path = dir / "settings.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto refused = JsonStoreFile::open(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), path.string() + " is not a regular file");

  ASSERT_TRUE(std::filesystem::remove(path));
  ASSERT_TRUE(write_file_atomic(path, R"({"k":1})"));
  auto store = JsonStoreFile::open(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(std::filesystem::remove(path));
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ((*store)->get("k"), json(1));
  ASSERT_TRUE((*store)->update([](json& d) { d["m"] = 2; }));
  EXPECT_EQ(json::parse(*read_file(path)), json::parse(R"({"k":1,"m":2})"));
  JsonStoreFile::close(path);
}

// A lock file that cannot be used turns the protection against a second
// instance off: the changes go on, and the log says so once.
TEST(JsonStore, AnUnusableLockFileIsSaidOnceAndChangesGoOn) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
  ring->set_pattern("%v");
  module_logger("settings")->sinks().push_back(ring);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& lock)> make;
  };
  const Case cases[] = {
      {"a folder", [](const auto& lock) { std::filesystem::create_directory(lock); }},
      {"a link", [](const auto& lock) { std::filesystem::create_symlink(lock.string() + ".elsewhere", lock); }},
      {"a pipe", [](const auto& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"another user's file",
       [](const auto& lock) {
         ASSERT_TRUE(write_file_atomic(lock, ""));
         ASSERT_EQ(::chown(lock.c_str(), 4321, 4321), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const auto path = dir / "settings.json";
    c.make(dir / "settings.json.lock");
    if (testing::Test::HasFatalFailure()) return;
    auto store = JsonStoreFile::open(path);
    ASSERT_TRUE(store);
    const auto before = ring->last_formatted().size();
    ASSERT_TRUE((*store)->update([](json& d) { d["a"] = 1; }));
    ASSERT_TRUE((*store)->update([](json& d) { d["b"] = 2; }));
    EXPECT_EQ(json::parse(*read_file(path)), json::parse(R"({"a":1,"b":2})"));
    std::size_t said = 0;
    for (const auto& line : ring->last_formatted())
      if (line.find("store lock " + (dir / "settings.json.lock").string() + " cannot be used") != std::string::npos)
        ++said;
    EXPECT_EQ(said, 1u) << ring->last_formatted().size() - before;
    JsonStoreFile::close(path);
  }
  auto& sinks = module_logger("settings")->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), ring), sinks.end());
}

// Files beyond their bounds keep what fits: an oversized text, unknown members
// or the largest ones are left out, the whole file is kept beside it, the kept
// part is written back at once, and the repair is told once.
TEST(JsonStore, AFileBeyondItsBoundsKeepsWhatFitsAndIsToldOnce) {
  std::vector<StoreRepair> told;
  on_store_repair([&](const StoreRepair& r) { told.push_back(r); });
  const StoreShape shape{1 << 20, {"settings", "windows"}, 64 * 1024};
  struct Case {
    const char* what;
    std::string text;
    json kept;
    std::vector<std::string> dropped;
  };
  const std::string big(70 * 1024, 'x');
  const std::string huge(5 << 20, 'j');
  const Case cases[] = {
      {"an oversized text in a record",
       R"({"settings":{"a":1,"t":")" + big + R"("},"windows":{"w":2},"old":")" + std::string(1 << 20, 'o') + "\"}",
       json::parse(R"({"settings":{"a":1},"windows":{"w":2}})"),
       {"old", "settings.t"}},
      {"beyond the read bound",
       R"({"windows":{"w":2},"junk":")" + huge + R"(","settings":{"a":1}})",
       json::parse(R"({"settings":{"a":1},"windows":{"w":2}})"),
       {"junk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    told.clear();
    test::TempDir dir;
    const auto path = dir / "settings.json";
    ASSERT_TRUE(write_file_atomic(path, c.text));
    auto store = JsonStoreFile::open(path, shape);
    ASSERT_TRUE(store);
    json now = json::object();
    for (const auto& [k, v] : (*store)->entries()) now[k] = v;
    EXPECT_EQ(now, c.kept);
    EXPECT_EQ(json::parse(*read_file(path)), c.kept);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].dropped, c.dropped);
    EXPECT_EQ(*read_file(told[0].copy), c.text);
    ASSERT_TRUE((*store)->update([](json& d) { d["settings"]["b"] = 2; }));
    JsonStoreFile::close(path);
    // A later start finds nothing more to tell.
    ASSERT_TRUE(JsonStoreFile::open(path, shape));
    EXPECT_EQ(told.size(), 1u);
    JsonStoreFile::close(path);
  }

  // One that reads within its bounds but leaves a save no room: the save
  // leaves the unknown member out instead of failing.
  told.clear();
  test::TempDir dir;
  const auto path = dir / "settings.json";
  const std::string text = R"({"settings":{"a":1},"other":")" + std::string((1 << 20) - 60, 'u') + "\"}";
  ASSERT_TRUE(write_file_atomic(path, text));
  auto store = JsonStoreFile::open(path, shape);
  ASSERT_TRUE(store);
  EXPECT_TRUE(told.empty());
  ASSERT_TRUE((*store)->update([](json& d) { d["settings"]["b"] = std::string(100, 'b'); }));
  EXPECT_FALSE((*store)->get("other"));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].dropped, std::vector<std::string>{"other"});
  EXPECT_EQ(*read_file(told[0].copy), text);
  JsonStoreFile::close(path);
  on_store_repair(nullptr);
}

}  // namespace
}  // namespace velmora
