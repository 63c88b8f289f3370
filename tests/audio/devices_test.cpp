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

// The sound server says which devices are sound cards and which are the
// application's own, whatever their names.
TEST_F(PickDevice, SoundCardsFirstAndNeverOurOwnDevices) {
  auto hw = [](std::string n) {
    auto d = std::make_shared<FakeDevice>(n, n);
    d->as_hardware();
    return d;
  };
  auto own = [](std::string n) {
    auto d = std::make_shared<FakeDevice>(n, n);
    d->as_own();
    return d;
  };
  // Our own voice sink made the default output (its description names no
  // cable): never the headphones.
  host.default_out = own("Velmora (voz traduzida, interno)");
  host.outputs = std::vector<DevicePtr>{own("Velmora (voz traduzida, interno)"), dev("Other App Sink"),
                                        hw("Built-in Audio Analog Stereo")};
  auto c = pick_device(host, false);
  EXPECT_EQ(name_of(c), "Built-in Audio Analog Stereo");
  EXPECT_EQ(c->replaced_default, "Velmora (voz traduzida, interno)");
  // Only our own devices: none is chosen, not even the default.
  host.outputs = std::vector<DevicePtr>{own("Velmora (voz traduzida, interno)")};
  EXPECT_EQ(name_of(pick_device(host, false)), "nenhum dispositivo de saída no sistema");

  // The virtual microphone made the default with nothing remembered: the
  // first sound card, before another program's virtual source listed earlier.
  host.default_in = own("Velmora Microphone");
  host.inputs = std::vector<DevicePtr>{own("Velmora Microphone"), dev("Echo-Cancel Source"), hw("USB Headset Mono")};
  EXPECT_EQ(name_of(pick_device(host, true)), "USB Headset Mono");
  // No sound card: the first real one.
  host.inputs = std::vector<DevicePtr>{own("Velmora Microphone"), dev("Echo-Cancel Source")};
  EXPECT_EQ(name_of(pick_device(host, true)), "Echo-Cancel Source");
}

// The server's stand-in output ("Dummy Output", made while it has no real
// one, as after a restart of PipeWire) is nobody's headphones, even as the
// default or the output last used: a real output is taken when one is
// listed, and none otherwise.
TEST_F(PickDevice, TheServersStandInOutputIsNeverTheHeadphones) {
  auto dummy = std::make_shared<FakeDevice>("auto_null", "Dummy Output");
  dummy->as_placeholder();
  host.default_out = dummy;
  host.outputs = std::vector<DevicePtr>{dummy};
  EXPECT_EQ(name_of(pick_device(host, false)), "nenhum dispositivo de saída no sistema");
  host.outputs = std::vector<DevicePtr>{dummy, dev("Headphones")};
  EXPECT_EQ(name_of(pick_device(host, false)), "Headphones");
  EXPECT_EQ(default_device_names(host).second, "Headphones");
}

TEST_F(PickDevice, NoDefaultAndNothingListed) {
  EXPECT_EQ(name_of(pick_device(host, false)), "nenhum dispositivo de saída no sistema");
  host.outputs = std::unexpected(std::string("boom"));
  EXPECT_EQ(name_of(pick_device(host, false)), "nenhum dispositivo de saída no sistema");
  const char* none =
      R"({"inputs":[],"outputs":[],"loopbackSupported":true,"host":"Alsa","defaultInput":"","defaultOutput":"","systemMic":"","systemPhones":""})";
  EXPECT_EQ(to_json(build_device_list(host, false)).dump(), none);
  // The server answered the defaults but not the listings (it went away in
  // between): no default that the lists do not hold.
  host.default_in = dev("Ghost Mic");
  host.default_out = dev("Ghost Out");
  host.inputs = std::unexpected(std::string("servidor de som indisponível"));
  host.outputs = std::unexpected(std::string("servidor de som indisponível"));
  EXPECT_EQ(to_json(build_device_list(host, false)).dump(), none);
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
