// The install hints by distribution family, and the os-release reading they
// stand on.
#include "base/common/install_hint.hpp"

#include <gtest/gtest.h>

using namespace velmora;

// The os-release text is passed in, so the result does not depend on the machine that runs the
// test.
TEST(SetupHint, DistributionFamilies) {
  struct Case {
    const char* os_release;
    const char* component;
    const char* hint;
  };
  // The family picks the package manager and the component picks the packages. A derived
  // distribution carries its family in ID_LIKE: the manjaro row names arch there and gets pacman.
  // Text that names neither Fedora nor Arch, even an empty one, falls back to apt. A component
  // without a known package gives an empty hint whatever the family.
  const Case cases[] = {
      {"NAME=Fedora\nID=fedora\n", "camera", "sudo dnf install akmod-v4l2loopback"},
      {"ID=manjaro\nID_LIKE=arch\n", "camera", "sudo pacman -S v4l2loopback-dkms"},
      {"ID=\"ubuntu\"\nID_LIKE=debian\n", "camera", "sudo apt install v4l2loopback-dkms"},
      {"", "camera", "sudo apt install v4l2loopback-dkms"},
      {"ID=\"rocky\"\r\nID_LIKE=\"rhel centos fedora\"\r\n", "tools", "sudo dnf install pulseaudio-utils"},
      {"ID=arch\n", "tools", "sudo pacman -S libpulse"},
      {"ID=debian\n", "tools", "sudo apt install pulseaudio-utils"},
      {"ID=fedora\n", "no_server", "sudo dnf install pipewire-pulseaudio wireplumber"},
      {"ID=endeavouros\nID_LIKE=arch\n", "pulseaudio", "sudo pacman -S pipewire-pulse wireplumber"},
      {"ID=debian\n", "pulseaudio", "sudo apt install pipewire-pulse wireplumber"},
      // The Fedora family wins when a text names both; the tests are case-sensitive.
      {"ID=archfedora\n", "camera", "sudo dnf install akmod-v4l2loopback"},
      {"ID=Fedora\n", "camera", "sudo apt install v4l2loopback-dkms"},
      {"ID=fedora\n", "microphone", ""},
      {"", "microphone", ""},
      // The problem words of the virtual audio report.
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "no_server",
       "sudo dnf install pipewire-pulseaudio wireplumber"},
      {"ID=manjaro\nID_LIKE=arch\n", "tools", "sudo pacman -S libpulse"},
      {"ID=debian\n", "create_failed", ""},
      {"ID=debian\n", "", ""},
      // Family names are found inside longer words too.
      {"ID=myos\nID_LIKE=archlinux\n", "tools", "sudo pacman -S libpulse"},
  };
  for (const auto& c : cases) EXPECT_EQ(setup_hint(c.component, c.os_release), c.hint) << c.os_release << c.component;
}

TEST(OsReleaseValue, FirstMatchingLineQuotesRemoved) {
  // IDX comes first to show that the key must be followed directly by the equals sign, and
  // VERSION_ID to show that it must start the line. Of the two ID lines the first one counts.
  const char* text = "IDX=no\nVERSION_ID=\"12\"\nID=debian\nID=second\nID_LIKE=\n";
  EXPECT_EQ(os_release_value(text, "ID"), "debian");
  EXPECT_EQ(os_release_value(text, "VERSION_ID"), "12");
  // A key with an empty value and a key that is absent give the same empty result, so callers
  // cannot tell them apart.
  EXPECT_EQ(os_release_value(text, "ID_LIKE"), "");
  EXPECT_EQ(os_release_value(text, "NAME"), "");
  // Doubled quotes are removed at both ends, not just one pair.
  EXPECT_EQ(os_release_value("ID=\"\"debian\"\"", "ID"), "debian");
}
