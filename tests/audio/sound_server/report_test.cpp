/*
 * Checks which problem the report names for a given server state and which install command it
 * offers for a given os-release text. Each block sets up its own FakePulse and passes that text as
 * a string.
 */
#include "audio/sound_server/report.hpp"

#include "base/common/json.hpp"
#include "audio/sound_server/fake_tools.hpp"

#include <gtest/gtest.h>

using namespace velmora::sound_server;
using velmora::test::FakePulse;

TEST(VirtualAudioReport, Problems) {
  {
    FakePulse p;
    p.tools["pactl"] = false;
    // Compared as whole text, so a new key or another key order fails here too.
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
    // The version comes from the brackets in the server name; the fake's separate version field
    // still says 16.1.
    EXPECT_EQ(r["server"].dump(), R"({"kind":"pipewire","version":"1.0.5"})");
    ASSERT_TRUE(create_virtual_devices(p));
    r = virtual_audio_report(p, "");
    EXPECT_EQ(r["problem"], "");
    EXPECT_EQ(r["micReady"], true);
  }
  {
    FakePulse p;
    ASSERT_TRUE(create_virtual_devices(p));
    auto r = virtual_audio_report(p, "ID=debian\n");
    // A plain PulseAudio server is named as the problem even though the microphone is ready.
    EXPECT_EQ(r["problem"], "pulseaudio");
    EXPECT_EQ(r["micReady"], true);
    EXPECT_EQ(r["fixCommand"], "sudo apt install pipewire-pulse wireplumber");
  }
  {
    // No /etc/os-release to read: the Debian family's command.
    FakePulse p;
    p.tools["pactl"] = false;
    EXPECT_EQ(virtual_audio_report(p, "")["fixCommand"], "sudo apt install pulseaudio-utils");
  }
}
