// The URL opener: which addresses leave the application, and how they reach
// the desktop's opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/common/files.hpp"
#include "desktop/shell/shell.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using namespace velmora::shell;

namespace {

TEST(Opener, OpensWebMailAndPhoneAddressesOnlyAndNoControlCharacters) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1#c", true},
      {"http://", true},
      {"mailto:someone@example.com?subject=Hi there", true},
      {"tel:+55 11 5555-0100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"", false},
      {" https://example.com", false},
      {"https://example.com/\n--new-window", false},
      {"https://example.com/\r", false},
      {"mailto:a@b\tc", false},
      {"https://example.com/\x7f", false},
  };
  Shell shell(AppConfig{});
  std::vector<std::string> opened;
  // Takes the place of the desktop's opener, so the accepted addresses are recorded and nothing is
  // started.
  shell.url_opener = [&](const std::string& u) -> std::expected<void, std::string> {
    opened.push_back(u);
    return {};
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = shell.open_url(c.url);
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok) want.push_back(c.url);
    else EXPECT_FALSE(r.error().empty());
  }
  // Comparing whole lists shows that refused addresses never reached the opener and that accepted
  // ones arrived once each, unchanged and in order.
  EXPECT_EQ(opened, want);
  EXPECT_EQ(shell.open_url("https://a/\nb").error(), "the address holds a control character");
  EXPECT_NE(shell.open_url("file:///x").error().find("only http, https, mailto and tel"), std::string::npos);
}

// The desktop's opener gets the address as its one argument, whatever it holds.
TEST(Opener, HandsTheAddressToTheDesktopOpenerAsOneArgument) {
  test::TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto record = dir / "argv.txt";
  {
    std::ofstream s(bin / "xdg-open");
    // The script writes the argument count and then each argument in brackets. It fills a .tmp
    // file and renames it, so the loop below cannot find a half-written record.
    s << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > '" << record.string() << ".tmp'\nmv '"
      << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // The test's directory comes first so that its xdg-open is found before an installed one; the
  // rest of PATH stays because the script needs mv.
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  test::ScopedEnv env("PATH", path.c_str());

  Shell shell(AppConfig{});
  // A shell would split this address at the space and the semicolon and run the $(...) part, so it
  // arrives whole only if no shell interprets it.
  const std::string url = "mailto:a@example.com?subject=one two;$(touch x)&body='q'";
  ASSERT_TRUE(shell.open_url(url));
  // The record is polled for, since the script may still be running when open_url returns.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto text = read_file(record);
  ASSERT_TRUE(text) << "the opener did not run";
  EXPECT_EQ(*text, "1\n[" + url + "]\n");
}

}  // namespace
