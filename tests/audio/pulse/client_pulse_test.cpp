// The sound server's client library against both servers: PulseAudio and
// PipeWire's PulseAudio server.
#include "audio/devices/devices.hpp"
#include "audio/pulse/client.hpp"
#include "audio/sound_server/sys.hpp"

#include "support/eventually.hpp"
#include "support/sound/sound_probe.hpp"
#include "support/sound/sound_servers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// A null sink loaded for the test, unloaded after it.
struct NullSink {
  std::string name;
  std::string module;
  NullSink(std::string n, const std::string& description) : name(std::move(n)) {
    module = test::probe_pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000",
                                "sink_properties='device.description=\"" + description + "\"'"});
  }
  ~NullSink() { unload(); }
  void unload() {
    if (!module.empty()) test::probe_pactl({"unload-module", module});
    module.clear();
  }
};

class PulseClient : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { VELMORA_USE_SOUND_SERVER(GetParam(), server_); }
  pulse::Client& client() { return server_->client(); }
  std::optional<test::UseSoundServer> server_;
};

bool has_sink(const pulse::ServerState& s, const std::string& name, const std::string& description) {
  const pulse::Device* d = s.sink(name);
  return d && d->description == description;
}

TEST_P(PulseClient, ListsTheServersDevicesAndLearnsOfNewOnes) {
  auto first = client().state();
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->server_name.empty());

  std::mutex mu;
  std::vector<uint64_t> seen;
  auto watch = client().watch([&](const pulse::ServerState& s) {
    std::lock_guard g(mu);
    seen.push_back(s.generation);
  });
  NullSink headset("test_headset", "Test Headset");
  ASSERT_FALSE(headset.module.empty());
  // Right after the load another program made: one round trip brings it in.
  // (PipeWire's server may answer the load before the sink is in its graph;
  // there a round trip brings it in once it is.)
  if (GetParam() == "pipewire") {
    EXPECT_TRUE(test::eventually([&] {
      auto synced = client().synced_state();
      return synced && has_sink(*synced, "test_headset", "Test Headset");
    }));
  } else {
    auto synced = client().synced_state();
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_TRUE(has_sink(*synced, "test_headset", "Test Headset"));
  }
  // The server's notification reached the watchers and the kept state.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard g(mu);
    return !seen.empty();
  }));
  auto s = client().cached_state();
  ASSERT_TRUE(s && has_sink(*s, "test_headset", "Test Headset"));
  const pulse::Device* sink = s->sink("test_headset");
  ASSERT_NE(sink, nullptr);
  const pulse::Device* monitor = s->source(sink->monitor);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->monitor_of, "test_headset");
  EXPECT_FALSE(sink->hardware);

  // The device layer names it by its description, and offers its monitor as
  // no microphone.
  auto list = audio::build_device_list();
  auto named = [](const std::vector<audio::DeviceEntry>& v, const std::string& n) {
    return std::any_of(v.begin(), v.end(), [&](const audio::DeviceEntry& e) { return e.name == n; });
  };
  EXPECT_TRUE(named(list.outputs, "Test Headset"));
  EXPECT_FALSE(named(list.inputs, monitor->description));
  EXPECT_EQ(list.host, s->server_name) << "the server that answers, by its own name";

  headset.unload();
  EXPECT_FALSE(client().synced_state()->sink("test_headset"));
  EXPECT_FALSE(named(audio::build_device_list().outputs, "Test Headset"));
}

// A tone played into a sink comes back from its monitor; the buffers are what
// was asked for.
TEST_P(PulseClient, PlaysAndRecords) {
  NullSink room("test_loop_room", "Test Loop Room");
  ASSERT_FALSE(room.module.empty());
  ASSERT_TRUE(test::eventually([&] {
    auto s = client().state();
    return s && s->sink("test_loop_room");
  }));

  std::mutex mu;
  std::vector<int16_t> heard;
  pulse::StreamSpec rec;
  rec.playback = false;
  rec.device = "test_loop_room.monitor";
  rec.rate = 16000;
  rec.channels = 1;
  rec.name = "Velmora test rec";
  rec.latency = 20ms;
  pulse::StreamCallbacks rcb;
  rcb.data = [&](std::span<const std::byte> b) {
    std::lock_guard g(mu);
    const auto* p = reinterpret_cast<const int16_t*>(b.data());
    heard.insert(heard.end(), p, p + b.size() / 2);
  };
  auto r = client().open(rec, rcb);
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT((*r)->buffer().fragsize, 0u);

  pulse::StreamSpec play;
  play.device = "test_loop_room";
  play.rate = 48000;
  play.channels = 2;
  play.name = "Velmora test play";
  play.latency = 80ms;
  play.request = 20ms;
  uint64_t phase = 0;
  pulse::StreamCallbacks pcb;
  pcb.fill = [&](std::span<std::byte> b) {
    auto* p = reinterpret_cast<int16_t*>(b.data());
    for (size_t i = 0; i + 1 < b.size() / 2; i += 2, ++phase)
      p[i] = p[i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase) / 48000));
  };
  auto p = client().open(play, pcb);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)->device(), "test_loop_room");
  // 80 ms of 48 kHz stereo 16-bit, as asked (the server may round).
  EXPECT_NEAR(static_cast<double>((*p)->buffer().tlength), 80 * 192.0, 20 * 192.0);

  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard g(mu);
    return test::tone_present(heard, 1000.0, 3000.0);
  }));
  EXPECT_GT((*p)->wakeups(), 0u);
}

// A client thread that falls behind is counted as an underflow of the stream.
TEST_P(PulseClient, CountsUnderflows) {
  NullSink room("test_under_room", "Test Under Room");
  ASSERT_TRUE(test::eventually([&] {
    auto s = client().state();
    return s && s->sink("test_under_room");
  }));
  std::atomic<int> fills{0};
  std::atomic<int> events{0};
  pulse::StreamSpec play;
  play.device = "test_under_room";
  play.latency = 40ms;
  play.request = 10ms;
  pulse::StreamCallbacks cb;
  cb.fill = [&](std::span<std::byte> b) {
    std::fill(b.begin(), b.end(), std::byte{0});
    // Once playing, stall the client thread well past the buffer.
    if (fills.fetch_add(1) == 20) std::this_thread::sleep_for(300ms);
  };
  cb.event = [&](pulse::StreamEvent e) {
    if (e == pulse::StreamEvent::Underflow) events.fetch_add(1);
  };
  auto p = client().open(play, cb);
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(test::eventually([&] { return (*p)->underflows() > 0; }));
  EXPECT_EQ(events.load(), static_cast<int>((*p)->underflows()));
}

// A stream on a named device fails when the device goes instead of moving
// elsewhere (a microphone must not turn into another one unnoticed).
TEST_P(PulseClient, StreamOnARemovedDeviceFails) {
  NullSink gone("test_gone_sink", "Test Gone Sink");
  ASSERT_TRUE(test::eventually([&] {
    auto s = client().state();
    return s && s->sink("test_gone_sink");
  }));
  std::atomic<bool> failed{false};
  pulse::StreamSpec rec;
  rec.playback = false;
  rec.device = "test_gone_sink.monitor";
  rec.channels = 1;
  pulse::StreamCallbacks cb;
  cb.data = [](std::span<const std::byte>) {};
  cb.event = [&](pulse::StreamEvent e) {
    if (e == pulse::StreamEvent::Failed) failed = true;
  };
  auto r = client().open(rec, cb);
  ASSERT_TRUE(r) << r.error();
  gone.unload();
  EXPECT_TRUE(test::eventually([&] { return failed.load(); }));
}

// An open given up before the server answered leaves no stream behind on the
// server: on a slow server each timed-out open would otherwise add one that
// nobody reads.
TEST_P(PulseClient, AnOpenGivenUpLeavesNoStreamOnTheServer) {
  ASSERT_TRUE(client().state());
  auto ours = [] {
    return test::probe_pactl({"list", "source-outputs"}).find("Velmora given up") != std::string::npos;
  };
  for (int i = 0; i < 3; ++i) {
    pulse::StreamSpec rec;
    rec.playback = false;
    rec.channels = 1;
    rec.name = "Velmora given up";
    pulse::StreamCallbacks cb;
    cb.data = [](std::span<const std::byte>) {};
    // No time at all: the open gives up while the server is still creating the
    // stream (should the server be faster, the stream is simply closed).
    (void)client().open(rec, cb, 0ms);
  }
  // Answers come in order: after these round trips the server has created
  // every stream asked for, and has been asked to close each.
  ASSERT_TRUE(client().synced_state());
  ASSERT_TRUE(client().synced_state());
  EXPECT_TRUE(test::eventually([&] { return !ours(); }));
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseClient, testing::Values("pulseaudio", "pipewire"),
                         [](const auto& info) { return info.param; });

TEST(PulseClientOffline, AnUnreachableServerIsAnErrorAndIsNotAskedAtOnceAgain) {
  auto c = pulse::Client::create("unix:/nonexistent/velmora/native");
  auto a = c->state(2s);
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("servidor de som"), std::string::npos);
  EXPECT_FALSE(c->connected());
  auto b = c->state(2s);
  ASSERT_FALSE(b);
  EXPECT_FALSE(c->cached_state());
  pulse::StreamSpec spec;
  EXPECT_FALSE(c->open(spec, {}));
}

}  // namespace
