// The keeper of the virtual devices, with no translation running, on a sound
// server of the test's own of either kind: devices that go away, or a server
// killed and started again on the same runtime folder, get the devices back,
// once each.
#include "audio/virtual_devices/keeper.hpp"

#include "audio/sound_server/sys.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/sound/sound_servers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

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

  // Someone unloads them by hand, all four at once as far as the keeper can
  // tell: it sees the first go, and its creation waits for the devices'
  // change lock (as for another instance's change) until the last is gone.
  {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime && *runtime);
    const int lock = ::open((std::string(runtime) + "/velmora-audio.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    for (const auto& m :
         sound_server::unload_order(sound_server::collect_own_modules(probe_pactl({"list", "short", "modules"}))))
      probe_pactl({"unload-module", std::to_string(m.index)});
    ::close(lock);
  }
  EXPECT_TRUE(velmora::test::eventually([] { return own_modules() == 4 && sound_server::virtual_mic_loaded(); },
                                        std::chrono::seconds(20)));
  // Made again once, each of them once.
  EXPECT_EQ(creations_.load(), made + 1);
  const std::string listing = probe_pactl({"list", "short", "modules"});
  for (const char* part : {"sink_name=velmora_voice", "source_name=velmora_mic", "sink_name=velmora_speaker",
                           "source=velmora_speaker.monitor"}) {
    std::size_t n = 0;
    for (auto at = listing.find(part); at != std::string::npos; at = listing.find(part, at + 1)) ++n;
    EXPECT_EQ(n, 1u) << part << "\n" << listing;
  }
  k.reset();
  EXPECT_EQ(creations_.load(), made + 1);
  EXPECT_EQ(own_modules(), 4u);
}

// The speaker alone unloaded (its loopback goes with it), or its loopback
// alone: both come back, with the voice sink and the microphone untouched.
TEST_P(KeeperOn, TheSpeakerAndItsLoopbackComeBack) {
  auto k = keeper();
  ASSERT_TRUE(velmora::test::eventually([] { return own_modules() == 4; }, std::chrono::seconds(20)));
  const auto index_of = [](const std::string& part) {
    std::istringstream listing(probe_pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(listing, line);)
      if (line.find(part) != std::string::npos) return line.substr(0, line.find('\t'));
    return std::string();
  };
  const std::string mic = index_of("source_name=velmora_mic");
  for (const char* part : {"sink_name=velmora_speaker", "source=velmora_speaker.monitor"}) {
    SCOPED_TRACE(part);
    const std::string gone = index_of(part);
    ASSERT_FALSE(gone.empty());
    const int made = creations_.load();
    probe_pactl({"unload-module", gone});
    EXPECT_TRUE(velmora::test::eventually(
        [&] {
          return own_modules() == 4 && !index_of("sink_name=velmora_speaker").empty() &&
                 !index_of("source=velmora_speaker.monitor").empty();
        },
        std::chrono::seconds(20)))
        << probe_pactl({"list", "short", "modules"});
    EXPECT_GT(creations_.load(), made);
  }
  EXPECT_EQ(index_of("source_name=velmora_mic"), mic);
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
