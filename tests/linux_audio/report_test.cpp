/*
 * Checks how the Linux audio report names what is wrong with the virtual microphone and which
 * install command it offers. setup_hint picks the command from a problem code and the text of
 * os-release; virtual_audio_report finds the problem by asking the sound tools, here a FakePulse
 * whose fields set the scene, and carries the hint as fixCommand.
 */
#include "linux_audio/report.hpp"

#include "linux_audio/fake_tools.hpp"

#include <gtest/gtest.h>

using namespace velmora::linux_audio;
using velmora::test::FakePulse;

// The family comes from ID or from ID_LIKE, which may be quoted and list several names: rocky gets
// the Fedora command and manjaro the Arch one. A problem that no package cures gives an empty
// hint.
TEST(SetupHint, DistributionFamilies) {
  const std::string fedora = "NAME=Fedora\nID=fedora\n";
  const std::string rocky = "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n";
  const std::string manjaro = "ID=manjaro\nID_LIKE=arch\n";
  const std::string debian = "ID=debian\n";
  // os is a reference, so the strings above must outlive the table.
  struct Case { std::string problem; const std::string& os; std::string want; };
  const Case cases[] = {
      {"tools", fedora, "sudo dnf install pulseaudio-utils"},
      {"tools", manjaro, "sudo pacman -S libpulse"},
      {"tools", debian, "sudo apt install pulseaudio-utils"},
      {"no_server", rocky, "sudo dnf install pipewire-pulseaudio wireplumber"},
      {"pulseaudio", manjaro, "sudo pacman -S pipewire-pulse wireplumber"},
      {"pulseaudio", debian, "sudo apt install pipewire-pulse wireplumber"},
      {"camera", fedora, "sudo dnf install akmod-v4l2loopback"},
      {"camera", manjaro, "sudo pacman -S v4l2loopback-dkms"},
      {"camera", debian, "sudo apt install v4l2loopback-dkms"},
      {"create_failed", debian, ""},
      {"", debian, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(setup_hint(c.problem, c.os), c.want) << c.problem << " / " << c.os;
}

TEST(VirtualAudioReport, Problems) {
  {
    FakePulse p;
    p.tools["pactl"] = false;
    EXPECT_EQ(virtual_audio_report(p, "ID=debian\n").dump(),
              R"({"fixCommand":"sudo apt install pulseaudio-utils","micLabel":"Velmora Microphone","micReady":false,)"
              R"("platform":"linux","problem":"tools","server":null,"tools":false})");
  }
  {
    FakePulse p;
    p.server_up = false;
    auto r = virtual_audio_report(p, "ID=arch\n");
    EXPECT_EQ(r["problem"], "no_server");
    EXPECT_EQ(r["fixCommand"], "sudo pacman -S pipewire-pulse wireplumber");
  }
  {
    FakePulse p;
    p.server_name = "PulseAudio (on PipeWire 1.0.5)";
    auto r = virtual_audio_report(p, "");
    EXPECT_EQ(r["problem"], "create_failed");
    EXPECT_EQ(r["fixCommand"], "");
    // Kind and version are both taken from the server's name, "PulseAudio (on PipeWire 1.0.5)".
    EXPECT_EQ(r["server"].dump(), R"({"kind":"pipewire","version":"1.0.5"})");
    // Creating the devices is the one change between the two reports, and it clears create_failed.
    ASSERT_TRUE(create_virtual_devices(p));
    r = virtual_audio_report(p, "");
    EXPECT_EQ(r["problem"], "");
    EXPECT_EQ(r["micReady"], true);
  }
  {
    FakePulse p;
    ASSERT_TRUE(create_virtual_devices(p));
    auto r = virtual_audio_report(p, "ID=debian\n");
    // The microphone is ready and the problem stays all the same, so neither field can be worked
    // out from the other.
    EXPECT_EQ(r["problem"], "pulseaudio");
    EXPECT_EQ(r["micReady"], true);
  }
}
