#include "audio/devices/devices.hpp"

#include "audio/fake_host.hpp"
#include "base/common/json.hpp"

#include <gtest/gtest.h>

using namespace velmora::audio;
using velmora::test::dev;
using velmora::test::FakeDevice;
using velmora::test::FakeHost;

namespace {

std::string name_of(const std::expected<DeviceChoice, std::string>& c) {
  return c ? device_name(*c->device) : c.error();
}

class PickDevice : public ::testing::Test {
 protected:
  void SetUp() override { reset_last_real_defaults(); }
  FakeHost host;
};

}  // namespace

TEST(DeviceName, FirstLineOfTheDescriptionElseTheId) {
  EXPECT_EQ(device_name(FakeDevice("hw:1", std::string("USB Audio\r\nsecond line"))), "USB Audio");
  EXPECT_EQ(device_name(FakeDevice("hw:1", std::nullopt)), "hw:1");
  EXPECT_EQ(device_name(FakeDevice("hw:1", std::string(""))), "hw:1");
  EXPECT_EQ(device_name(FakeDevice("hw:1", std::string("\nrest"))), "");
  // Names reach the views as JSON text: invalid bytes become U+FFFD.
  EXPECT_EQ(device_name(FakeDevice("hw:1", std::string("Mic\xE2\x82 X\xFF"))), "Mic\uFFFD X\uFFFD");
}

TEST_F(PickDevice, RealDefaultIsTakenAndRemembered) {
  host.default_in = dev("Stereo Mix (Realtek)");
  auto c = pick_device(host, true);
  EXPECT_EQ(name_of(c), "Stereo Mix (Realtek)");
  EXPECT_FALSE(c->replaced_default);

  // Now the default is the virtual microphone: the remembered device wins.
  host.default_in = dev("Velmora Microphone");
  host.inputs = std::vector<DevicePtr>{dev("Headset"), dev("Stereo Mix (Realtek)"), dev("Velmora Microphone")};
  c = pick_device(host, true);
  EXPECT_EQ(name_of(c), "Stereo Mix (Realtek)");
  EXPECT_EQ(c->replaced_default, "Velmora Microphone");

  // Listed again under a numbered name: normalized equality still finds it.
  host.inputs = std::vector<DevicePtr>{dev("Headset"), dev("2- Stereo Mix (Realtek)")};
  EXPECT_EQ(name_of(pick_device(host, true)), "2- Stereo Mix (Realtek)");
}

TEST_F(PickDevice, WithoutMemoryAvoidsLoopbacksAndVirtuals) {
  host.default_in = dev("CABLE Output");
  struct Case {
    std::vector<std::string> list;
    std::string want;
  };
  const Case cases[] = {
      {{"Stereo Mix (Realtek)", "Headset"}, "Headset"},
      {{"Stereo Mix (Realtek)"}, "Stereo Mix (Realtek)"},
      {{"Velmora Microphone", "CABLE Output"}, "CABLE Output"},
      {{"Velmora Microphone"}, "nenhum dispositivo de entrada no sistema"},
      {{"", "  "}, "nenhum dispositivo de entrada no sistema"},
  };
  for (const auto& c : cases) {
    std::vector<DevicePtr> l;
    for (auto& n : c.list) l.push_back(dev(n));
    host.inputs = l;
    EXPECT_EQ(name_of(pick_device(host, true)), c.want);
  }
  host.inputs = std::vector<DevicePtr>{dev("CABLE Output")};
  EXPECT_FALSE(pick_device(host, true)->replaced_default);  // the default itself
}

TEST_F(PickDevice, NoDefaultAndNothingListed) {
  EXPECT_EQ(name_of(pick_device(host, false)), "nenhum dispositivo de saída no sistema");
  host.outputs = std::unexpected(std::string("boom"));
  EXPECT_EQ(name_of(pick_device(host, false)), "nenhum dispositivo de saída no sistema");
  auto l = build_device_list(host, false);
  EXPECT_EQ(
      to_json(l).dump(),
      R"({"inputs":[],"outputs":[],"loopbackSupported":true,"host":"Alsa","defaultInput":"","defaultOutput":"","systemMic":"","systemPhones":""})");
}

TEST_F(PickDevice, DeviceListMarksDefaultsCablesAndTheVirtualMic) {
  host.default_in = dev("Headset Mic");
  host.default_out = dev("Velmora Speaker");
  host.inputs = std::vector<DevicePtr>{std::make_shared<FakeDevice>("blank", std::string("\nx")), dev("Headset Mic"),
                                       dev("CABLE Output")};
  host.outputs = std::vector<DevicePtr>{dev("Speakers"), dev("Velmora Speaker")};
  auto l = build_device_list(host, true);
  EXPECT_EQ(
      to_json(l).dump(),
      R"({"inputs":[{"name":"Velmora Microphone","isDefault":false,"isCable":true},)"
      R"({"name":"Headset Mic","isDefault":true,"isCable":false},{"name":"CABLE Output","isDefault":false,"isCable":true}],)"
      R"("outputs":[{"name":"Speakers","isDefault":false,"isCable":false},{"name":"Velmora Speaker","isDefault":true,"isCable":true}],)"
      R"("loopbackSupported":true,"host":"Alsa","defaultInput":"Headset Mic","defaultOutput":"Velmora Speaker",)"
      R"("systemMic":"Headset Mic","systemPhones":"Speakers"})");
  FakeHost empty;
  EXPECT_EQ(build_device_list(empty, true).inputs.size(), 1u);
}
