// The shared key-value store files.
#include "storage/settings/json_store.hpp"

#include "base/common/files.hpp"
#include "support/forked_child.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  auto big = (*a)->update([](json& d) { d["z"] = std::string(100, 'z'); }, 64);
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

    // The next start finds the writer gone: its file and the older ones are stale.
    store = JsonStoreFile::open(path);
    ASSERT_TRUE(store);
    JsonStoreFile::close(path);
    EXPECT_FALSE(std::filesystem::exists(dir / live));
    for (const auto& f : stale) EXPECT_FALSE(std::filesystem::exists(dir / f)) << f;
    for (const auto& f : others) EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
    EXPECT_EQ(*read_file(path), R"({"k":1})");
  }
}

}  // namespace
}  // namespace velmora
