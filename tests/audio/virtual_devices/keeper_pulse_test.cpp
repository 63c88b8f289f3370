// The keeper of the virtual devices, with no translation running, on a sound
// server of the test's own of either kind: devices that go away, or a server
// killed and started again on the same runtime folder, get the devices back,
// once each.
#include "audio/virtual_devices/keeper.hpp"

#include "audio/sound_server/sys.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound_probe.hpp"
#include "support/sound_servers.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace velmora;
using velmora::test::PrivateSoundServer;
using velmora::test::probe_pactl;

namespace {

class KeeperOn : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    own_ = std::make_unique<PrivateSoundServer>(GetParam() == "pipewire" ? PrivateSoundServer::Kind::PipeWire
                                                                         : PrivateSoundServer::Kind::PulseAudio);
    if (!own_->running()) {
      if (velmora::test::services_expected()) FAIL() << GetParam() << ": " << own_->error();
      GTEST_SKIP() << GetParam() << ": " << own_->error();
    }
    server_.emplace(own_->address());
  }

  static std::size_t own_modules() {
    return sound_server::collect_own_modules(probe_pactl({"list", "short", "modules"})).size();
  }
  // The keeper, counting the creations it starts.
  std::unique_ptr<virtual_devices::DeviceKeeper> keeper() {
    return std::make_unique<virtual_devices::DeviceKeeper>(pulse::client(), [this] {
      ++creations_;
      return sound_server::create_virtual_devices();
    });
  }

  std::unique_ptr<PrivateSoundServer> own_;
  std::optional<velmora::test::UseSoundServer> server_;
  std::atomic<int> creations_{0};
};

}  // namespace

TEST_P(KeeperOn, DevicesThatGoAwayComeBackOnce) {
  auto k = keeper();
  ASSERT_TRUE(velmora::test::eventually([] { return own_modules() == 4; }, std::chrono::seconds(20)));
  const int made = creations_.load();

  // Someone unloads them by hand.
  for (const auto& m :
       sound_server::unload_order(sound_server::collect_own_modules(probe_pactl({"list", "short", "modules"}))))
    probe_pactl({"unload-module", std::to_string(m.index)});
  EXPECT_TRUE(velmora::test::eventually([] { return own_modules() == 4 && sound_server::virtual_mic_loaded(); },
                                        std::chrono::seconds(20)));
  EXPECT_GT(creations_.load(), made);
  k.reset();
  EXPECT_EQ(own_modules(), 4u);
}

TEST_P(KeeperOn, AServerStartedAgainGetsTheDevicesBack) {
  auto k = keeper();
  ASSERT_TRUE(velmora::test::eventually([] { return own_modules() == 4; }, std::chrono::seconds(20)));
  own_->kill_server();
  ASSERT_TRUE(own_->start()) << own_->error();
  EXPECT_TRUE(velmora::test::eventually([] { return own_modules() == 4 && sound_server::virtual_mic_loaded(); },
                                        std::chrono::seconds(20)));
  k.reset();
  EXPECT_EQ(own_modules(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Servers, KeeperOn, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });
