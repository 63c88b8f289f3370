// The device layer for real: ALSA devices through the "pulse" plugin of the
// private sound server.
#include "audio/devices/devices.hpp"
#include "audio/devices/outputs.hpp"
#include "audio/devices/probe.hpp"
#include "audio/sound_server/sys.hpp"

#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace velmora::audio;
using namespace std::chrono_literals;

namespace {

std::vector<int16_t> tone(size_t n, double amp) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
  return v;
}

}  // namespace

TEST(AlsaDevices, ListingThroughTheSoundServer) {
  VELMORA_REQUIRE_PULSE();
  auto host = make_alsa_host();
  EXPECT_EQ(host->name(), "Alsa");
  auto ins = host->input_devices();
  ASSERT_TRUE(ins) << ins.error();
  std::vector<std::string> ids;
  for (auto& d : *ins) ids.push_back(d->id());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "pulse"), ids.end());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "oss"), ids.end());  // hinted but cannot open

  auto list = build_device_list(*host, false);
  EXPECT_EQ(list.host, "Alsa");
  EXPECT_FALSE(list.default_input.empty());
  EXPECT_EQ(list.system_mic, list.default_input);
  bool default_marked = false;
  for (auto& e : list.outputs) default_marked |= e.is_default && e.name == list.default_output;
  EXPECT_TRUE(default_marked);

  auto cfg = (*ins)[0]->default_input_config();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_GE(cfg->sample_rate, 100u);
}

TEST(AlsaDevices, VirtualMicrophoneIsListedFirst) {
  VELMORA_REQUIRE_PULSE();
  ASSERT_TRUE(velmora::sound_server::create_virtual_devices());
  auto list = build_device_list();
  ASSERT_FALSE(list.inputs.empty());
  EXPECT_EQ(list.inputs[0].name, "Velmora Microphone");
  EXPECT_TRUE(list.inputs[0].is_cable);
  velmora::sound_server::remove_virtual_devices(*velmora::sound_server::sound_tools(), "");
  EXPECT_NE(build_device_list().inputs.at(0).name, "Velmora Microphone");
}

TEST(AlsaDevices, OutputPlaysAndTheProbeHearsIt) {
  VELMORA_REQUIRE_PULSE();
  auto host = make_alsa_host();
  auto out_dev = find_device(*host, "", false);
  ASSERT_TRUE(out_dev) << out_dev.error();
  auto q = new_playback_queue();
  auto tap = std::make_shared<EchoTap>();
  auto out = open_output_stream(*host, *out_dev, "mictest", {{q, new_output_gains(true, 1, 1)}}, tap);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->format == "F32" || out->format == "I16");

  // Keep the queue fed while the default source (the default sink's monitor) is probed.
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      if (queued_samples(*q) < 8000) append_samples(*q, tone(3200, 12000));
      std::this_thread::sleep_for(20ms);
    }
  });
  auto in_dev = find_device(*host, "", true);
  ASSERT_TRUE(in_dev) << in_dev.error();
  float level = 0;
  for (int i = 0; i < 10 && level < 500; ++i) {
    auto r = probe_input_device(*host, *in_dev, 600ms);
    ASSERT_TRUE(r) << r.error();
    level = *r;
  }
  stop = true;
  feeder.join();
  EXPECT_GT(level, 500.0f);
  EXPECT_GT(tap->total(), 0u);

  // What was queued gets played out.
  for (int i = 0; i < 500 && queued_samples(*q) > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(queued_samples(*q), 0u);
  EXPECT_FALSE(out->lost->load());
  out->stream.reset();
}

TEST(AlsaDevices, TooLowRatesAreRefused) {
  VELMORA_REQUIRE_PULSE();
  auto host = make_alsa_host();
  auto d = find_device(*host, "pulse", true);
  ASSERT_TRUE(d) << d.error();
  auto s = host->build_input_stream(
      *d, StreamConfig{1, 50, SampleFormat::I16}, [](InputBuffer) {}, nullptr);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("50 Hz"), std::string::npos);
}

TEST(AlsaDevices, NoCallbackAfterTheStreamIsDropped) {
  VELMORA_REQUIRE_PULSE();
  auto host = make_alsa_host();
  auto d = find_device(*host, "", false);
  ASSERT_TRUE(d) << d.error();
  auto cfg = (*d)->default_output_config();
  ASSERT_TRUE(cfg) << cfg.error();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto s = host->build_output_stream(
      *d, *cfg,
      [calls](OutputBuffer b) {
        calls->fetch_add(1);
        std::visit([](auto span) { std::fill(span.begin(), span.end(), 0); }, b);
      },
      nullptr);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE((*s)->play());
  for (int i = 0; i < 500 && calls->load() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(calls->load(), 3);
  s->reset();
  const int after = calls->load();
  // The dropped stream has let go of its callback, so nothing can call it
  // again.
  EXPECT_EQ(calls.use_count(), 1);
  EXPECT_EQ(calls->load(), after);
}

// The sound server's plugin wakes a poll as soon as any audio arrives, long
// before a period is complete (so it does while another program plays into the
// sink whose monitor is recorded); a stream thread that polled again at once
// spun through the plugin at a large share of a core. Recording such a room,
// and playing into it, each stream wakes about once per period.
TEST(AlsaDevices, StreamsWakeAboutOncePerPeriod) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("wake_room");
  ASSERT_FALSE(room.module.empty());
  auto other =
      spawn_piped({"pacat", "--playback", "--raw", "--device=" + room.sink, "--latency-msec=40", "/dev/zero"}, true);
  ASSERT_TRUE(other) << other.error();
  struct Reap {
    PipedChild c;
    ~Reap() {
      kill_and_reap(c.pid);
      ::close(c.fd);
    }
  } reap{*other};
  auto host = make_alsa_host();

  // Runs one stream until it has moved 100 periods; (wake-ups, periods).
  auto run = [&](bool input) -> std::pair<uint64_t, uint64_t> {
    auto dev = find_device(*host, "", input);
    EXPECT_TRUE(dev) << dev.error();
    if (!dev) return {0, 0};
    auto cfg = input ? (*dev)->default_input_config() : (*dev)->default_output_config();
    EXPECT_TRUE(cfg) << cfg.error();
    if (!cfg) return {0, 0};
    auto periods = std::make_shared<std::atomic<uint64_t>>(0);
    auto s = input ? host->build_input_stream(
                         *dev, *cfg, [periods](InputBuffer) { periods->fetch_add(1); }, nullptr)
                   : host->build_output_stream(
                         *dev, *cfg,
                         [periods](OutputBuffer b) {
                           periods->fetch_add(1);
                           std::visit([](auto span) { std::fill(span.begin(), span.end(), 0); }, b);
                         },
                         nullptr);
    EXPECT_TRUE(s) << s.error();
    if (!s) return {0, 0};
    EXPECT_TRUE((*s)->play());
    EXPECT_TRUE(velmora::test::eventually([&] { return periods->load() >= 100; }, std::chrono::seconds(30)))
        << periods->load() << " periods";
    // Wake-ups first: one still to be answered by a period is allowed for.
    const uint64_t wakes = (*s)->wakeups();
    return {wakes, periods->load()};
  };

  // A few polls per period at most, and a few at the start.
  auto [in_wakes, in_periods] = run(true);
  EXPECT_LE(in_wakes, 4 * in_periods + 20) << in_periods << " periods recorded";
  auto [out_wakes, out_periods] = run(false);
  EXPECT_LE(out_wakes, 4 * out_periods + 20) << out_periods << " periods played";
}
