// The command-line modes against the private sound server, with their real
// standard output.
#include "audio/devices/devices.hpp"
#include "base/common/json.hpp"
#include "audio/sound_server/sys.hpp"
#include "audio/virtual_devices/virtual_devices.hpp"

#include "support/services.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(CliModes, InstallVirtualMicListDevicesAndAudioDevices) {
  VELMORA_REQUIRE_PULSE();
  // Creating the devices makes the sink default repair log a record; none of
  // it may reach standard output.
  testing::internal::CaptureStdout();
  EXPECT_EQ(virtual_devices::run_install_virtual_mic(), 0);
  EXPECT_EQ(virtual_devices::run_install_virtual_mic(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ok\nok\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(audio::run_list_devices_cli(), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  auto j = ojson::parse(printed);
  EXPECT_EQ(printed, j.dump(2) + "\n") << "two-space indent, keys in their order";
  EXPECT_EQ(j.begin().key(), "inputs");
  EXPECT_EQ(j["inputs"][0]["name"], "Velmora Microphone");
  EXPECT_EQ(j["host"], "pulseaudio") << "the server that answers, by its own name";

  testing::internal::CaptureStderr();
  EXPECT_EQ(virtual_devices::run_audio_devices_cli(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(virtual_devices::vbcable_status(), true);
  EXPECT_EQ(virtual_devices::install_vbcable().value(), true);

  sound_server::remove_virtual_devices(*sound_server::sound_tools(), "");
  EXPECT_EQ(virtual_devices::vbcable_status(), false);
}
