// The device layer for real: the private sound server's sinks and sources
// through its client library.
#include "audio/devices/devices.hpp"
#include "audio/stream/outputs.hpp"
#include "audio/devices/probe.hpp"
#include "audio/sound_server/sys.hpp"

#include "support/eventually.hpp"
#include "support/services.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/sound/sound_servers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

using namespace velmora::audio;
using namespace std::chrono_literals;

namespace {

std::vector<int16_t> mono_tone(size_t n, double amp) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
  return v;
}

}  // namespace

TEST(PulseDevices, ListingNamesTheServersDevices) {
  VELMORA_REQUIRE_PULSE();
  // A description unlike the name, so that the listing shows which of the two it took.
  velmora::test::ProbeRoom room("listing_room", 48000, "Listing-Room-Speakers");
  ASSERT_FALSE(room.module.empty());
  auto host = audio_host();
  EXPECT_EQ(host->name(), "pulseaudio");
  ASSERT_TRUE(velmora::test::eventually([&] {
    auto d = host->default_output_device();
    return d && d->id() == "listing_room";
  }));
  auto list = build_device_list(*host, false);
  EXPECT_EQ(list.host, "pulseaudio");
  // The server's description, not the layer's own name for it.
  EXPECT_EQ(list.default_output, "Listing-Room-Speakers");
  EXPECT_EQ(list.system_phones, "Listing-Room-Speakers");
  bool default_marked = false;
  for (auto& e : list.outputs) default_marked |= e.is_default && e.name == list.default_output;
  EXPECT_TRUE(default_marked);
  // A monitor is the call's way in, not an input to choose.
  for (auto& e : list.inputs) EXPECT_EQ(e.name.find("Monitor of"), std::string::npos) << e.name;

  auto out = find_device(*host, "Listing-Room-Speakers", false);
  ASSERT_TRUE(out) << out.error();
  auto cfg = (*out)->default_output_config();
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->sample_rate, 48000u);
  EXPECT_EQ(cfg->channels, 2u);
  auto in_cfg = (*out)->default_input_config();
  EXPECT_FALSE(in_cfg);
}

TEST(PulseDevices, VirtualMicrophoneIsListedFirstAndOnce) {
  VELMORA_REQUIRE_PULSE();
  ASSERT_TRUE(velmora::sound_server::create_virtual_devices());
  DeviceList list;
  // The server's notification of the new source reaches the layer on its own.
  ASSERT_TRUE(velmora::test::eventually([&] {
    list = build_device_list();
    return !list.inputs.empty() && list.inputs[0].name == "Velmora Microphone";
  }));
  EXPECT_TRUE(list.inputs[0].is_cable);
  EXPECT_EQ(std::count_if(list.inputs.begin(), list.inputs.end(),
                          [](const DeviceEntry& e) { return e.name == "Velmora Microphone"; }),
            1);
  velmora::sound_server::remove_virtual_devices(*velmora::sound_server::sound_tools(), "");
  EXPECT_TRUE(velmora::test::eventually([&] {
    auto l = build_device_list();
    return l.inputs.empty() || l.inputs[0].name != "Velmora Microphone";
  }));
}

TEST(PulseDevices, OutputPlaysAndTheProbeHearsIt) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("probe_room");
  auto host = audio_host();
  ASSERT_TRUE(velmora::test::eventually([&] {
    auto d = host->default_input_device();
    return d && d->id() == "probe_room_mic";
  }));
  auto out_dev = find_device(*host, "", false);
  ASSERT_TRUE(out_dev) << out_dev.error();
  auto q = new_playback_queue();
  auto tap = std::make_shared<EchoTap>();
  auto out = open_output_stream(*host, *out_dev, "mictest", {{q, new_output_gains(true, 1, 1)}}, tap);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->format == "F32" || out->format == "I16");

  // Keep the queue fed while the default source (the microphone that hears the default sink) is probed.
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      if (queued_samples(*q) < 8000) append_samples(*q, mono_tone(3200, 12000));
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

TEST(PulseDevices, TooLowRatesAreRefused) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("rate_room");
  auto host = audio_host();
  DevicePtr d;
  ASSERT_TRUE(velmora::test::eventually([&] { return (d = host->default_input_device()) != nullptr; }));
  auto s = host->build_input_stream(
      d, StreamConfig{1, 50, SampleFormat::I16, "test"}, [](InputBuffer) {}, nullptr);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("50 Hz"), std::string::npos);
}

TEST(PulseDevices, NoCallbackAfterTheStreamIsDropped) {
  VELMORA_REQUIRE_PULSE();
  velmora::test::ProbeRoom room("drop_room");
  auto host = audio_host();
  // The client hears of the new default a moment after the server made it:
  // until then the default may still name the room an earlier test removed.
  ASSERT_TRUE(velmora::test::eventually([&] {
    auto out = host->default_output_device();
    return out && out->id() == "drop_room";
  }));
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

// A sink's monitor hands its audio over every few milliseconds while another
// program plays into the sink; the capture still reaches its consumer in whole
// 20 ms fragments (one wake-up of the processing thread each), and playback is
// asked for 20 ms at a time.
TEST(PulseDevices, StreamsMoveWholeFragments) {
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
  auto host = audio_host();
  DevicePtr in;
  ASSERT_TRUE(velmora::test::eventually([&] {
    in = host->default_input_device();
    return in && in->id() == "wake_room_mic";
  }));
  auto cfg = in->default_input_config();
  ASSERT_TRUE(cfg) << cfg.error();
  auto sizes = std::make_shared<std::vector<size_t>>();
  auto mu = std::make_shared<std::mutex>();
  auto s = host->build_input_stream(
      in, *cfg,
      [sizes, mu](InputBuffer b) {
        std::lock_guard g(*mu);
        sizes->push_back(std::visit([](auto span) { return span.size(); }, b));
      },
      nullptr);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE((*s)->play());
  ASSERT_TRUE(velmora::test::eventually(
      [&] {
        std::lock_guard g(*mu);
        return sizes->size() >= 25;
      },
      std::chrono::seconds(20)));
  s->reset();
  std::lock_guard g(*mu);
  const size_t fragment = cfg->sample_rate / 50 * cfg->channels;
  for (size_t n : *sizes) EXPECT_EQ(n, fragment);

  auto out = host->default_output_device();
  ASSERT_TRUE(out);
  auto ocfg = out->default_output_config();
  ASSERT_TRUE(ocfg) << ocfg.error();
  auto frames = std::make_shared<std::atomic<uint64_t>>(0);
  auto calls = std::make_shared<std::atomic<uint64_t>>(0);
  const unsigned ch = ocfg->channels;
  auto o = host->build_output_stream(
      out, *ocfg,
      [frames, calls, ch](OutputBuffer b) {
        calls->fetch_add(1);
        std::visit(
            [&](auto span) {
              std::fill(span.begin(), span.end(), 0);
              frames->fetch_add(span.size() / ch);
            },
            b);
      },
      nullptr);
  ASSERT_TRUE(o) << o.error();
  ASSERT_TRUE((*o)->play());
  ASSERT_TRUE(velmora::test::eventually([&] { return frames->load() >= ocfg->sample_rate; }, std::chrono::seconds(20)));
  o->reset();
  // About 20 ms per request once the first 80 ms are queued; a few more at the start.
  EXPECT_LE(calls->load(), frames->load() / (ocfg->sample_rate / 50) + 8);
}

namespace {

using velmora::test::probe_pactl;

class DeviceLayerOn : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    VELMORA_USE_SOUND_SERVER(GetParam(), server_);
    reset_last_real_defaults();
  }
  void TearDown() override { reset_last_real_defaults(); }
  // Waits until the layer has heard of the server's new default source.
  bool default_source_is(const std::string& name) {
    return velmora::test::eventually([&] {
      auto st = server_->client().state();
      return st && st->default_source == name;
    });
  }
  std::optional<velmora::test::UseSoundServer> server_;
};

}  // namespace

// The device list names the server that answers, not the protocol it speaks.
TEST_P(DeviceLayerOn, TheHostIsTheServerThatAnswers) {
  const std::string name = audio_host()->name();
  if (GetParam() == "pipewire") EXPECT_NE(name.find("PipeWire"), std::string::npos) << name;
  else EXPECT_EQ(name, "pulseaudio");
  EXPECT_EQ(build_device_list(*audio_host(), false).host, name);
}

// The default sink's monitor made the default source records the call: the
// microphone stays the real one, and with none left there is no microphone.
TEST_P(DeviceLayerOn, AMonitorMadeTheDefaultSourceIsNoMicrophone) {
  velmora::test::ProbeRoom room("mon_room");
  ASSERT_FALSE(room.mic_module.empty());
  ASSERT_TRUE(default_source_is("mon_room_mic"));
  auto host = audio_host();
  auto before = pick_device(*host, true);
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->device->id(), "mon_room_mic");

  probe_pactl({"set-default-source", "mon_room.monitor"});
  ASSERT_TRUE(default_source_is("mon_room.monitor"));
  auto during = pick_device(*host, true);
  ASSERT_TRUE(during) << during.error();
  EXPECT_EQ(during->device->id(), "mon_room_mic");
  const DeviceList list = build_device_list(*host, false);
  EXPECT_EQ(list.system_mic, "mon_room-mic");
  EXPECT_EQ(list.default_input, "");

  // Without the room's microphone: a real input that is left is taken (the
  // shared daemon's own test microphone), a monitor never.
  probe_pactl({"unload-module", room.mic_module});
  room.mic_module.clear();
  ASSERT_TRUE(velmora::test::eventually([&] {
    auto st = server_->client().state();
    return st && !st->source("mon_room_mic");
  }));
  auto left = server_->client().state();
  ASSERT_TRUE(left) << left.error();
  bool real_left = false;
  for (const auto& d : left->sources) real_left |= d.monitor_of.empty();
  auto after = pick_device(*host, true);
  if (real_left) {
    ASSERT_TRUE(after) << after.error();
    EXPECT_NE(after->device->id(), "mon_room.monitor");
  } else {
    ASSERT_FALSE(after) << after->device->id();
    EXPECT_EQ(after.error(), "nenhum dispositivo de entrada no sistema");
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, DeviceLayerOn, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });
