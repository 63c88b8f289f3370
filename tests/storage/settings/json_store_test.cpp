// The shared key-value store files.
#include "storage/settings/json_store.hpp"

#include "base/common/files.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora {
namespace {

TEST(JsonStore, SharedPerFileAndSavedPrivately) {
  test::TempDir dir;
  auto path = dir / "sub" / "store.json";
  auto a = JsonStoreFile::open(path);
  auto b = JsonStoreFile::open(path);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());  // one shared object
  (*a)->set("x", 1);
  (*b)->set("y", "two");
  ASSERT_TRUE((*a)->save());
  EXPECT_EQ(json::parse(*read_file(path)), json::parse(R"({"x":1,"y":"two"})"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE((*b)->remove("x"));
  EXPECT_FALSE((*b)->remove("x"));
  EXPECT_EQ((*a)->entries().size(), 1u);
  JsonStoreFile::close(path);
  auto c = JsonStoreFile::open(path);
  EXPECT_EQ((*c)->get("x"), json(1));  // read again from the file: the removal was never saved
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

}  // namespace
}  // namespace velmora
