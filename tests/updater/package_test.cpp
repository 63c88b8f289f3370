// Unpacking and installing update packages: nothing lands outside the package's
// folder, and a failed installation leaves the installed application untouched.
#include "updater/package.hpp"

#include "base/common/json.hpp"
#include "support/tempdir.hpp"
#include "updater/signing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::updater {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using test::TarEntry;

// Lists folders as well as files, relative to `root`, and does not descend into linked folders.
// Directory iteration has no fixed order, so the result is sorted before it can be compared.
std::vector<fs::path> tree(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root));
  std::sort(out.begin(), out.end());
  return out;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dest_);
    // Lies beside `dest_`, so that an entry named "../outside/evil" would land exactly here if it
    // were followed. An empty folder afterwards shows that nothing escaped.
    fs::create_directories(outside_);
  }
  test::TempDir dir_;
  // The paths are built from `dir_`, which therefore has to be declared before them.
  fs::path dest_ = dir_ / "dest";
  fs::path outside_ = dir_ / "outside";
  fs::path archive_ = dir_ / "pkg.tar.gz";
};

TEST_F(PackageTest, UnpacksFilesAndFoldersKeepingOnlyTheExecutableBit) {
  // The modes are chosen to be reduced: 04755 carries a set-id bit and becomes 0700, while 0666
  // has no executable bit and becomes 0600. No entry exists for "app/share", so missing parent
  // folders have to be created.
  test::write_tar_gz(archive_, {{TarEntry::Dir, "app/", "", 0755},
                                {TarEntry::File, "app/velmora-translate", "#!binary", 04755},
                                {TarEntry::File, "./app/share/readme.txt", "hello", 0666},
                                {TarEntry::File, "empty", "", 0644}});
  auto files = extract_package(archive_, dest_);
  ASSERT_TRUE(files) << files.error();
  // The result names files only, in archive order and with "./" removed; the folder entry is left
  // out.
  EXPECT_EQ(*files, (std::vector<fs::path>{"app/velmora-translate", "app/share/readme.txt", "empty"}));
  EXPECT_EQ(slurp(dest_ / "app/velmora-translate"), "#!binary");
  EXPECT_EQ(slurp(dest_ / "app/share/readme.txt"), "hello");
  struct stat st {};
  ASSERT_EQ(stat((dest_ / "app/velmora-translate").c_str(), &st), 0);
  // Masking with 07777 strips the file type and keeps the set-id and sticky bits, so a surviving
  // set-id bit would show.
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // no set-id bits, no access for others
  ASSERT_EQ(stat((dest_ / "app/share/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(PackageTest, EntriesEscapingTheFolderRefuseThePackage) {
  // Besides plain climbing and absolute paths, "app/../../outside/evil" goes down before it climbs
  // out. "app/.." only leads back to the folder itself and is refused all the same. The last name
  // is not valid UTF-8, which is what the JSON check below needs.
  const std::string escapes[] = {"../outside/evil", "/tmp/velmora-evil-abs", "app/../../outside/evil", "..",
                                 "app/..",          "../outside/\xff\xfe"};
  for (const auto& name : escapes) {
    // A harmless entry comes first, so the package is refused as a whole even though it starts
    // well.
    test::write_tar_gz(archive_, {{TarEntry::File, "ok.txt", "fine"}, {TarEntry::File, name, "evil"}});
    auto r = extract_package(archive_, dest_);
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("outside its folder"), std::string::npos) << r.error();
    // The text reaches the views as JSON: the package's bytes are shown escaped.
    EXPECT_NO_THROW((void)ojson(r.error()).dump()) << r.error();
    EXPECT_TRUE(fs::is_empty(outside_)) << name;
    EXPECT_FALSE(fs::exists("/tmp/velmora-evil-abs"));
    // The good first entry may already have been unpacked when the bad one is met, so each row
    // starts from an empty folder.
    fs::remove_all(dest_);
    fs::create_directories(dest_);
  }
}

TEST_F(PackageTest, LinksAreNotCreatedSoNothingIsWrittenThroughThem) {
  // If the symlink were created, "link/payload" would be written into `outside_`. Links are
  // skipped and not treated as errors, so "link" comes into being as an ordinary folder holding
  // the payload.
  test::write_tar_gz(archive_, {{TarEntry::Symlink, "link", outside_.string()},
                                {TarEntry::File, "link/payload", "through the link"},
                                {TarEntry::Hardlink, "hard", (outside_ / "victim").string()},
                                {TarEntry::File, "app", "binary"}});
  auto files = extract_package(archive_, dest_);
  ASSERT_TRUE(files) << files.error();
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_FALSE(fs::is_symlink(dest_ / "link"));
  EXPECT_EQ(slurp(dest_ / "link/payload"), "through the link");
  // The full listing also shows that no "hard" entry was left behind.
  EXPECT_EQ(tree(dest_), (std::vector<fs::path>{"app", "link", "link/payload"}));
}

TEST_F(PackageTest, DamagedArchiveIsRefused) {
  test::write_tar_gz(archive_, {{TarEntry::File, "app", std::string(50000, 'a')}});
  std::string bytes = slurp(archive_);
  // Half of the compressed bytes still begin like a real archive, so the damage shows only while
  // reading; the second text is no archive from its first byte.
  spit(archive_, bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(extract_package(archive_, dest_));
  spit(archive_, "not an archive");
  EXPECT_FALSE(extract_package(archive_, dest_));
}

class InstallTest : public PackageTest {
 protected:
  void SetUp() override {
    // The base setup must still run: it makes `outside_`, which the failure test inspects.
    PackageTest::SetUp();
    fs::create_directories(target_.parent_path());
    spit(target_, "old version");
    // Set explicitly, because the mode of a newly written file depends on the umask and would lack
    // the executable bit.
    chmod(target_.c_str(), 0755);
  }
  fs::path target_ = dir_ / "opt/velmora/velmora-translate";
};

TEST_F(InstallTest, ReplacesTheExecutableAndLeavesNoStagingBehind) {
  test::write_tar_gz(archive_, {{TarEntry::File, "README", "notes", 0644},
                                {TarEntry::File, "bin/velmora-translate", "new version", 0755}});
  auto r = install_package(archive_, target_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(target_), "new version");
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  // Unpacking alone leaves an executable at 0700, as the unpacking test shows, so installing has
  // to end with a mode that lets other users run it.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The target's folder holds the executable and nothing else: neither a staging folder nor the
  // package's README may remain.
  EXPECT_EQ(tree(target_.parent_path()), std::vector<fs::path>{"velmora-translate"});

  // An executable installed under another name takes the package's "velmora-translate".
  const fs::path older = target_.parent_path() / "velmora";
  spit(older, "old version");
  test::write_tar_gz(archive_, {{TarEntry::File, "README", "notes", 0644},
                                {TarEntry::File, "bin/velmora-translate", "renamed", 0755}});
  ASSERT_TRUE(install_package(archive_, older));
  EXPECT_EQ(slurp(older), "renamed");
  fs::remove(older);

  // A package of one file installs that file whatever its name.
  test::write_tar_gz(archive_, {{TarEntry::File, "Velmora.AppImage", "newer", 0755}});
  ASSERT_TRUE(install_package(archive_, target_));
  EXPECT_EQ(slurp(target_), "newer");
}

TEST_F(InstallTest, FailuresLeaveTheInstalledApplicationAsItWas) {
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    const char* expect;
  };
  // In the first row a usable executable comes before the escaping entry, yet nothing is
  // installed. Two files are needed in the second, since a single one would be taken whatever its
  // name. In the third the name fits, but links are not unpacked, so no file is left to install.
  const std::vector<Case> cases = {
      {"escaping entry",
       {{TarEntry::File, "velmora-translate", "new"}, {TarEntry::File, "../../outside/x", "evil"}},
       "outside its folder"},
      {"no application", {{TarEntry::File, "a", "1"}, {TarEntry::File, "b", "2"}}, "does not hold the application"},
      {"only links", {{TarEntry::Symlink, "velmora-translate", "/bin/sh"}}, "does not hold the application"},
  };
  for (const auto& c : cases) {
    test::write_tar_gz(archive_, c.entries);
    auto r = install_package(archive_, target_);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.expect), std::string::npos) << c.what << ": " << r.error();
    // The old content must survive every row, and the target is not written again between rows, so
    // damage from one would also show in the next.
    EXPECT_EQ(slurp(target_), "old version") << c.what;
    // Staging has to be cleared on failure as well, not only after a successful install.
    EXPECT_EQ(tree(target_.parent_path()), std::vector<fs::path>{"velmora-translate"}) << c.what;
    EXPECT_TRUE(fs::is_empty(outside_)) << c.what;
  }
}

}  // namespace
}  // namespace velmora::updater
