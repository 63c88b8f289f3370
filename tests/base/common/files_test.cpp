#include "base/common/files.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmora;

TEST(Files, AtomicWriteCreatesFoldersReplacesAndSetsMode) {
  test::TempDir dir;
  auto path = dir / "a/b/settings.json";
  ASSERT_TRUE(write_file_atomic(path, "first").has_value());
  ASSERT_TRUE(write_file_atomic(path, "second").has_value());
  EXPECT_EQ(read_file(path).value(), "second");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, WriteIntoUnwritablePlaceFailsWithPath) {
  test::TempDir dir;
  auto blocker = dir / "file";
  ASSERT_TRUE(write_file_atomic(blocker, "x").has_value());
  auto r = write_file_atomic(blocker / "child.json", "y");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("child.json"), std::string::npos);
}

TEST(Files, ReadMissingFileNamesIt) {
  auto r = read_file("/nonexistent/velmora.json");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("/nonexistent/velmora.json"), std::string::npos);
}
