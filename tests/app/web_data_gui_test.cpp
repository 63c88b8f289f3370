// What the web views keep on disk (the pages' storage, which holds account
// data, and the web engine's caches) is the user's alone from the first byte:
// the application's executable, signed in on the demo back end, writes its
// pages' storage, and every folder and file under its web view folders is
// private while it runs and after it has ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/app/app_process.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora::test;

namespace {

namespace fs = std::filesystem;

// Folders and files under `root` that others may read: "mode path" each.
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const unsigned mode = st.st_mode & 07777;
    const bool ok = S_ISDIR(st.st_mode) ? mode == 0700 : S_ISREG(st.st_mode) ? mode == 0600 : true;
    if (!ok) {
      char m[8];
      std::snprintf(m, sizeof m, "%04o", mode);
      out.push_back(std::string(m) + " " + it->path().string());
    }
  }
  return out;
}

bool pages_embedded() {
  for (const auto& f : velmora::shell::embedded_files())
    if (std::string_view(f.path).starts_with("/assets/")) return true;
  return false;
}

}  // namespace

TEST(WebViewData, PrivateWhileTheApplicationWritesItAndAfterItEnds) {
  VELMORA_REQUIRE_DISPLAY();
  if (!pages_embedded()) GTEST_SKIP() << "this build embeds the stand-in pages, not the front end";
  TempDir home;
  const fs::path data = home.path() / "data" / "com.velmora.desktop";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"settings":{"onboardingDone":true}})";
  // Signed in on the demo back end: the pages keep the account in their storage at once.
  std::ofstream(data / "auth.json")
      << R"({"mock-user":"{\"id\":\"demo-user\",\"email\":\"demo@velmora.test\",\"accessToken\":\"stub-value\",\"name\":\"\",\"avatarUrl\":\"\"}"})";
  const std::vector<fs::path> kept = {data / "webview", home.path() / "cache" / "com.velmora.desktop" / "webview"};

  // Started under the usual umask, which lets others read what a process
  // writes: the application makes its pages' data private whatever umask it
  // is given (under 077 everything would be private anyway).
  const mode_t umask_before = ::umask(022);
  AppProcess app(home.path(), {}, {{"VT_SUPABASE_URL", ""}, {"VT_SUPABASE_ANON_KEY", ""}, {"VT_FORCE_PHASE", ""}});
  ::umask(umask_before);
  ASSERT_GT(app.pid(), 0);
  auto storage_written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kept[0] / "localstorage", ec))
      if (e.path().extension() == ".localstorage" && fs::file_size(e.path(), ec) > 0) return true;
    return false;
  };
  ASSERT_TRUE(eventually(storage_written, std::chrono::seconds(90))) << app.output();
  for (const auto& root : kept) EXPECT_EQ(open_to_others(root), std::vector<std::string>{}) << "while running";

  app.signal(SIGTERM);
  ASSERT_EQ(app.wait_exit(std::chrono::seconds(60)), 0) << app.output();
  for (const auto& root : kept) EXPECT_EQ(open_to_others(root), std::vector<std::string>{}) << "after the exit";
}
