// What a package gets from the build's install step: the executable, its
// desktop entry with the link handler and the icons, and that the installed
// executable starts.
#include <gtest/gtest.h>

#include <gio/gdesktopappinfo.h>

#include <cstdlib>

#include "support/app/app_process.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"

using namespace velmora::test;
namespace fs = std::filesystem;

namespace {

TEST(Install, PutsTheProgramItsEntryAndIconsUnderThePrefixAndTheProgramStarts) {
  VELMORA_REQUIRE_DISPLAY();
  VELMORA_REQUIRE_PULSE();
  TempDir prefix;
  const char* build = std::getenv("VELMORA_BINARY_DIR");
  ASSERT_NE(build, nullptr);
  const std::string out = run_capture(std::string(VELMORA_CMAKE) + " --install '" + build + "' --prefix '" +
                                      prefix.path().string() + "' 2>&1; echo status=$?");
  ASSERT_NE(out.find("status=0"), std::string::npos) << out;

  const fs::path exe = prefix / "bin/velmora-translate";
  ASSERT_TRUE(fs::exists(exe)) << out;
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);
  for (const char* size : {"32x32", "128x128", "256x256", "512x512"})
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor" / size / "apps/velmora-translate.png")) << size;

  // The entry as the desktop reads it, with the prefix's programs on the path
  // (the desktop takes an entry only when it finds the program it names).
  const std::string path = (prefix / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ScopedEnv on_path("PATH", path.c_str());
  const fs::path entry = prefix / "share/applications/velmora-translate.desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << "the desktop entry does not parse";
  EXPECT_STREQ(g_app_info_get_commandline(G_APP_INFO(info)), "velmora-translate %u");
  EXPECT_TRUE(g_app_info_supports_uris(G_APP_INFO(info)));
  const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
  ASSERT_NE(types, nullptr);
  EXPECT_STREQ(types[0], "x-scheme-handler/velmora");
  EXPECT_EQ(types[1], nullptr);
  gchar* icon = g_desktop_app_info_get_string(info, "Icon");
  EXPECT_STREQ(icon, "velmora-translate");
  g_free(icon);
  g_object_unref(info);

  // The installed program starts, comes up and ends cleanly.
  TempDir home;
  AppProcess app(home.path(), {}, {}, exe.string());
  ASSERT_GT(app.pid(), 0);
  const fs::path log = app_log_path(home);
  ASSERT_TRUE(eventually([&] { return read_text(log).find("setup: done") != std::string::npos; })) << app.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0) << app.output();
}

}  // namespace
