// The views hear of the sound server's device changes through "vt://devices",
// sent from the server's own notifications.
#include "audio/devices/changes.hpp"
#include "audio/pulse/client.hpp"
#include "audio/sound_server/sys.hpp"
#include "base/common/json.hpp"

#include "support/eventually.hpp"
#include "support/app/recording_app.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/sound/sound_servers.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// A module loaded for the test, unloaded after it.
struct LoadedModule {
  std::string id;
  explicit LoadedModule(const std::vector<std::string>& args) {
    std::vector<std::string> all{"load-module"};
    all.insert(all.end(), args.begin(), args.end());
    id = test::probe_pactl(all);
  }
  ~LoadedModule() { unload(); }
  void unload() {
    if (!id.empty()) test::probe_pactl({"unload-module", id});
    id.clear();
  }
};

class DeviceChanges : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    VELMORA_USE_SOUND_SERVER(GetParam(), server_);
    // The test counts the virtual microphone's coming and going: start without
    // one (an application test before it on the shared server may have created
    // the application's devices).
    sound_server::remove_virtual_devices();
  }

  std::vector<ojson> sent() const {
    std::vector<ojson> out;
    for (const auto& e : app_.events_named(audio::kDevicesEvent)) out.push_back(e.payload);
    return out;
  }
  // Waits until the last event sent satisfies `pred`.
  bool last_sent(const std::function<bool(const ojson&)>& pred) const {
    return test::eventually([&] {
      auto all = sent();
      return !all.empty() && pred(all.back());
    });
  }

  std::optional<test::UseSoundServer> server_;
  test::RecordingApp app_;
};

std::optional<std::string> description_of(const ojson& list, const std::string& name) {
  for (const auto& d : list)
    if (d.at("name") == name) return d.at("description").get<std::string>();
  return std::nullopt;
}

TEST_P(DeviceChanges, PluggedRemovedDefaultAndVirtualMicrophoneAreSent) {
  auto watch = audio::DeviceWatch::start(app_, pulse::client());
  ASSERT_TRUE(last_sent([](const ojson& p) { return p.at("connected") == true; }));
  EXPECT_EQ(sent().back().at("virtualMic"), false);

  LoadedModule sink({"module-null-sink", "sink_name=test_plug_headset", "rate=48000",
                     "sink_properties='device.description=\"Test Plug Headset\"'"});
  ASSERT_FALSE(sink.id.empty());
  EXPECT_TRUE(last_sent([](const ojson& p) {
    return description_of(p.at("sinks"), "test_plug_headset") == "Test Plug Headset" &&
           description_of(p.at("sources"), "test_plug_headset.monitor").has_value();
  }));

  // A change the event does not carry (a volume) sends nothing: no event
  // repeats the one before it. (PipeWire's session manager may still move
  // the default to the new sink meanwhile, which is news.)
  test::probe_pactl({"set-sink-volume", "test_plug_headset", "50%"});
  ASSERT_TRUE(pulse::client()->synced_state());
  const auto all = sent();
  for (size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i], all[i - 1]) << i;

  test::probe_pactl({"set-default-sink", "test_plug_headset"});
  EXPECT_TRUE(last_sent([](const ojson& p) { return p.at("defaultSink") == "test_plug_headset"; }));

  // The virtual microphone's presence, by its name on the server.
  LoadedModule mic({"module-remap-source", std::string("source_name=") + sound_server::kMicSource,
                    "master=test_plug_headset.monitor"});
  ASSERT_FALSE(mic.id.empty());
  EXPECT_TRUE(last_sent([](const ojson& p) { return p.at("virtualMic") == true; }));
  mic.unload();
  EXPECT_TRUE(last_sent([](const ojson& p) { return p.at("virtualMic") == false; }));

  sink.unload();
  EXPECT_TRUE(last_sent([](const ojson& p) { return !description_of(p.at("sinks"), "test_plug_headset"); }));

  // Once the watch is stopped (the exit) nothing more is sent.
  watch->stop();
  const auto before = sent().size();
  LoadedModule late({"module-null-sink", "sink_name=test_plug_late"});
  ASSERT_TRUE(test::eventually([] {
    auto s = pulse::client()->synced_state();
    return s && s->sink("test_plug_late");
  }));
  EXPECT_EQ(sent().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Servers, DeviceChanges, testing::Values("pulseaudio", "pipewire"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// Without a server the views are told so, with no devices.
TEST(DeviceChangesNoServer, SaysTheServerIsGone) {
  test::RecordingApp app;
  auto client = pulse::Client::create("unix:/nonexistent/velmora-test/native");
  auto watch = audio::DeviceWatch::start(app, client, 20ms);
  ASSERT_TRUE(test::eventually([&] { return !app.events_named(audio::kDevicesEvent).empty(); }));
  const ojson p = app.events_named(audio::kDevicesEvent).front().payload;
  EXPECT_EQ(p.at("connected"), false);
  EXPECT_TRUE(p.at("sinks").empty());
  EXPECT_EQ(p.at("virtualMic"), false);
}

}  // namespace
