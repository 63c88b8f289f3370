// The call capture from an input device named in the setting (rather than the
// default monitor): the device goes through the capture pipeline, whose
// processing thread feeds the "in" lane.
#include "audio/stream/audio_thread.hpp"
#include "audio/devices/devices.hpp"
#include "audio/stream/routing.hpp"
#include "audio/sound_server/sys.hpp"
#include "support/eventually.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <thread>

using namespace velmora::audio;
using namespace std::chrono_literals;

TEST(RoutingCallPulse, NamedInputDeviceFeedsTheInLane) {
  VELMORA_REQUIRE_PULSE();
  namespace la = velmora::sound_server;
  auto trim = [](std::string v) {
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  };
  auto module =
      trim(la::run_pactl({"load-module", "module-null-sink", "sink_name=callroom", "rate=48000"}).value_or(""));
  ASSERT_FALSE(module.empty());
  // An input of its own (not a monitor) that records what plays in the sink.
  auto input = trim(la::run_pactl({"load-module", "module-remap-source", "master=callroom.monitor",
                                   "source_name=callinput", "source_properties=device.description=CallInput"})
                        .value_or(""));
  ASSERT_FALSE(input.empty());
  struct Unload {
    std::string a, b;
    ~Unload() {
      velmora::sound_server::run_pactl({"unload-module", b});
      velmora::sound_server::run_pactl({"unload-module", a});
    }
  } unload{module, input};

  auto host = audio_host();
  const std::string pulse_name = "CallInput";
  ASSERT_TRUE(velmora::test::eventually([&] {
    for (auto& [name, d] : list_input_devices(*host))
      if (name == pulse_name) return true;
    return false;
  }));

  AudioThreadState st;
  st.host = host;
  auto [tx, rx] = lane_channel();
  auto stats = std::make_shared<CaptureStats>();
  st.config.call_lane = LaneCapture{{}, std::move(tx), std::make_shared<CaptureFlags>(), stats, nullptr};
  st.config.status = std::make_shared<AudioStatus>();
  st.config.call_detect_flag = std::make_shared<std::atomic<bool>>(true);
  st.config.options.call_capture = "  " + pulse_name + " ";
  auto r = open_call_capture(st);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(st.config.call_detect_flag->load());
  EXPECT_EQ(st.config.status->call_kinds.get(), std::vector<std::string>{"dispositivo"});
  EXPECT_EQ(st.call_source.rfind(pulse_name + " (", 0), 0u) << st.call_source;

  // A tone played into the sink whose monitor the device records.
  auto player = spawn_piped({"pacat", "--playback", "--raw", "--device=callroom", "--format=s16le", "--rate=16000",
                             "--channels=1", "--latency-msec=100"},
                            true);
  ASSERT_TRUE(player.has_value());
  std::thread feed([fd = player->fd] {
    // pacat is killed while this may still write: a write error, not the end of the test.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::vector<int16_t> buf(16000 * 5);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    (void)!::write(fd, buf.data(), buf.size() * 2);
  });
  double sq = 0;
  size_t n = 0, odd = 0;
  // The device path buffers a lot at its start (the sound server's defaults).
  auto end = std::chrono::steady_clock::now() + 4000ms;
  while (std::chrono::steady_clock::now() < end) {
    if (auto c = rx.recv_until(velmora::runtime::Clock::now() + 50ms)) {
      odd += c->size() != kChunkSamples;
      for (auto v : *c) sq += double(v) * v;
      n += c->size();
    }
  }
  kill_and_reap(player->pid);
  feed.join();
  ::close(player->fd);
  st.call.reset();
  EXPECT_EQ(odd, 0u);
  ASSERT_GT(n, 8000u);
  EXPECT_GT(std::sqrt(sq / n), 1000.0);

  // A device that does not exist fails with the lookup's text.
  st.config.options.call_capture = "Loopback:Headset";
  auto missing = open_call_capture(st);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("captura da chamada: ", 0), 0u) << missing.error();
  st.config.options.call_capture = "velmora:SPEAKER";
  EXPECT_EQ(open_call_capture(st).error(),
            "captura da chamada (Velmora Speaker): driver Velmora Audio não compilado (feature velmora-driver)");
}
