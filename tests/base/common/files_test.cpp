/*
 * Checks file writing, reading and the closing of a private folder tree on a real file system,
 * inside a temporary folder per test. Modes are read back with stat or lstat, and errors are
 * checked for the path they name.
 */
#include "base/common/files.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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
  // A regular file stands where a folder is needed, so the write fails even for root, whom
  // permission bits would not stop.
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

namespace velmora {
namespace {

TEST(Files, PrivateTreeClosesTheFolderAndEverythingInIt) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path root = dir / "webview";
  auto mode = [](const fs::path& p) {
    // lstat reports on a link itself, and the zeroed struct gives mode 0, which matches no
    // expectation, if the call fails.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // The mask keeps the setuid, setgid and sticky bits, so a leftover one would fail the
    // comparison.
    return st.st_mode & 07777;
  };
  // Missing: created private.
  ASSERT_TRUE(make_private_tree(root / "new"));
  EXPECT_EQ(mode(root / "new"), 0700u);
  // Left open by an earlier run.
  fs::create_directories(root / "localstorage" / "deep");
  // Files and folders are created first and get their modes by chmod afterwards, because the umask
  // would cut down modes given at creation.
  std::ofstream(root / "localstorage" / "app.sqlite3") << "account";
  std::ofstream(root / "localstorage" / "deep" / "x") << "x";
  std::ofstream(dir / "outside") << "o";
  ::chmod((root / "localstorage").c_str(), 0755);
  ::chmod((root / "localstorage" / "deep").c_str(), 0777);
  ::chmod((root / "localstorage" / "app.sqlite3").c_str(), 0644);
  ::chmod((root / "localstorage" / "deep" / "x").c_str(), 0755);
  ::chmod((dir / "outside").c_str(), 0644);
  // A chmod through this link would change the file outside the tree, which must keep 0644.
  fs::create_symlink(dir / "outside", root / "localstorage" / "link");
  ::chmod(root.c_str(), 0755);
  ASSERT_TRUE(make_private_tree(root));
  EXPECT_EQ(mode(root), 0700u);
  EXPECT_EQ(mode(root / "localstorage"), 0700u);
  EXPECT_EQ(mode(root / "localstorage" / "deep"), 0700u);
  EXPECT_EQ(mode(root / "localstorage" / "app.sqlite3"), 0600u);
  // Files lose their execute bit as well: 0755 becomes 0600, while folders keep it for their owner
  // as 0700.
  EXPECT_EQ(mode(root / "localstorage" / "deep" / "x"), 0600u);
  EXPECT_EQ(mode(dir / "outside"), 0644u) << "a link is not followed";
}

}  // namespace
}  // namespace velmora
