// Key-value store files: pretty JSON, owner-only, atomic, and reloadable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/common/files.hpp"
#include "base/common/json_bounds.hpp"
#include "desktop/shell/store.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using namespace velmora::shell;

TEST(KvStore, SavesPrettyOwnerOnlyAndReloads) {
  test::TempDir dir;
  auto path = dir / "nested" / "store.json";
  KvStore s(path);
  EXPECT_TRUE(s.keys().empty());
  s.set("b", 2);
  s.set("a", json{{"x", true}});
  ASSERT_TRUE(s.save().has_value());
  EXPECT_EQ(*read_file(path), "{\n  \"a\": {\n    \"x\": true\n  },\n  \"b\": 2\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  KvStore again(path);
  EXPECT_EQ(again.get("b"), json(2));
  EXPECT_TRUE(again.remove("b"));
  EXPECT_FALSE(again.remove("b"));
  again.reload();  // unsaved changes go
  EXPECT_TRUE(again.has("b"));
}

TEST(KvStore, DamagedOrForeignFileStartsEmpty) {
  test::TempDir dir;
  for (const char* text : {"not json", "[1,2]", ""}) {
    ASSERT_TRUE(write_file_atomic(dir / "s.json", text).has_value());
    KvStore s(dir / "s.json");
    EXPECT_TRUE(s.keys().empty()) << text;
  }
}

// The file nests a few levels: text nested past the bound starts the store
// empty (like any damaged file), text at the bound is read, and brackets
// inside a string are no levels.
TEST(KvStore, NestingPastTheBoundStartsEmpty) {
  test::TempDir dir;
  auto nested = [](int levels) {
    return R"({"a":1,"x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"at the bound", nested(kMaxJsonDepth), true},
      {"one past the bound", nested(kMaxJsonDepth + 1), false},
      {"far past the bound", nested(200000), false},
      {"brackets in a string", R"({"a":1,"x":")" + std::string(1000, '[') + "\"}", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_atomic(dir / "s.json", c.text).has_value());
    KvStore s(dir / "s.json");
    EXPECT_EQ(s.get("a"), c.read ? std::optional<json>(1) : std::nullopt) << c.name;
    EXPECT_EQ(s.keys().size(), c.read ? 2u : 0u) << c.name;
  }
}
