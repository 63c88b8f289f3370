// The desktop entry that makes this executable the handler of the link schemes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "base/common/files.hpp"
#include "desktop/shell/shell.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using namespace velmora::shell;

namespace {

// popen hands the command to a shell, so the VAR=value words the test puts in front apply to that
// one command. The output is joined from pieces of at most 255 characters; a pipe that cannot be
// opened gives an empty string, which then fails the comparison with the entry's name.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
  }
  return out;
}

TEST(LinkHandler, OneEntryNamedAfterTheExecutableHandlesEverySchemeAsDefault) {
  test::TempDir home;
  test::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  test::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
  test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
  AppConfig c;
  c.identifier = "com.velmora.desktop.test";
  c.product_name = "Velmora";
  c.executable_name = "velmora-translate";
  c.deep_link_schemes = {"velmora", "velmora-dev"};
  Shell shell(c);
  auto r = shell::Shell::register_deep_link_schemes(shell.config());
  ASSERT_TRUE(r) << r.error();

  // The file name comes from executable_name, so "velmora-translate" gives
  // "velmora-translate-handler.desktop", while the Exec line below holds the path of the binary
  // really running, here the test program.
  const auto entry = home / "data" / "applications" / "velmora-translate-handler.desktop";
  auto text = read_file(entry);
  ASSERT_TRUE(text) << text.error();
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // The newlines at both ends make the search match a whole line of the entry.
  EXPECT_NE(text->find("\nExec=\"" + exe + "\" %u\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nMimeType=x-scheme-handler/velmora;x-scheme-handler/velmora-dev;\n"), std::string::npos)
      << *text;
  // The text ends in "x-scheme-handler/", so adding "velmora" completes the type to ask for.
  const std::string env = "XDG_DATA_HOME=" + (home / "data").string() +
                          " XDG_CONFIG_HOME=" + (home / "config").string() +
                          " xdg-mime query default x-scheme-handler/";
  EXPECT_EQ(run(env + "velmora"), "velmora-translate-handler.desktop\n");
  EXPECT_EQ(run(env + "velmora-dev"), "velmora-translate-handler.desktop\n");
}

}  // namespace
