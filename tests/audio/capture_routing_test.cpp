// Small decisions of the routing: which way the translated voice goes, what
// the call-capture setting asks for, joining parec's bytes, the suggested
// microphone and the pause around audio tests.
#include "audio/devices/routing.hpp"

#include "audio/devices/devices.hpp"
#include "audio/fake_host.hpp"

#include <gtest/gtest.h>

using namespace velmora::audio;
using velmora::test::dev;
using velmora::test::FakeHost;

TEST(CaptureRouting, VoiceGoesThroughTheVirtualSink) {
  for (auto [name, virt] : {std::pair{"CABLE Input", true},
                            {"  cable input ", true},
                            {"Minha VELMORA saída", true},
                            {"CABLE-A Input", false},
                            {"", false}})
    EXPECT_EQ(cable_uses_virtual_sink(name), virt) << name;
}

TEST(CaptureRouting, CallTargets) {
  using K = CallTarget::Kind;
  struct Row {
    const char* setting;
    K kind;
    const char* text;
  };
  const Row rows[] = {
      {"", K::Monitor, ""},
      {"   ", K::Monitor, ""},
      {"Velmora:Speaker", K::Speaker, ""},
      {"process:42", K::Process, "42"},
      {"process: +7 ", K::Process, "+7"},
      {"process:0", K::Device, "process:0"},
      {"process:x", K::Device, "process:x"},
      {"process:4294967296", K::Device, "process:4294967296"},
      {"loopback:Headset", K::Loopback, "Headset"},
      {"loopback:", K::Loopback, ""},
      {"Loopback:Headset", K::Device, "Loopback:Headset"},
      {" USB Mic ", K::Device, "USB Mic"},
  };
  for (const auto& r : rows) {
    auto t = parse_call_target(r.setting);
    EXPECT_EQ(t.kind, r.kind) << r.setting;
    if (r.kind == K::Loopback || r.kind == K::Device) {
      EXPECT_EQ(t.text, r.text) << r.setting;
    }
  }
}

TEST(CaptureRouting, JoinerCarriesTheOddByte) {
  PcmJoiner j;
  std::vector<uint8_t> a(639), b(641);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i + 639);
  std::vector<int16_t> s1, s2;
  j.feed(a, s1);
  j.feed(b, s2);
  ASSERT_EQ(s1.size(), 319u);
  ASSERT_EQ(s2.size(), 321u);
  // The carried byte (638) is the low byte, the first new byte (639) the high byte.
  EXPECT_EQ(uint16_t(s2[0]), uint16_t((uint8_t(639) << 8) | uint8_t(638)));
  EXPECT_FALSE(j.carrying());
}

TEST(CaptureRouting, SuggestsTheLoudestLaterInput) {
  using C = std::vector<MicCandidate>;
  EXPECT_FALSE(best_candidate(C{{"a", 149.9f}, {"b", NAN}}).has_value());
  EXPECT_EQ(best_candidate(C{{"a", 300}, {"b", 300}})->name, "b");
  EXPECT_EQ(best_candidate(C{{"a", 400}, {"b", 150}})->name, "a");
  EXPECT_EQ(best_candidate(C{{"a", 150}, {"b", INFINITY}})->name, "a");
}

TEST(CaptureRouting, PauseAroundTests) {
  EngineAudioRefs r{std::make_shared<CaptureFlags>(), std::make_shared<CaptureFlags>(), new_output_gains(true, 1, 1),
                    new_playback_queue()};
  std::vector<int16_t> v(100, 1);
  append_samples(*r.voiceQueue, v);
  pause_engine_audio_refs(r, true, false);
  EXPECT_FALSE(r.outFlags->paused.load());
  EXPECT_TRUE(r.inFlags->paused.load());
  EXPECT_FALSE(r.voiceGains->enabled.load());
  EXPECT_EQ(queued_samples(*r.voiceQueue), 0u);
  pause_engine_audio_refs(r, true, true);
  EXPECT_TRUE(r.outFlags->paused.load());
  pause_engine_audio_refs(r, false, false);
  EXPECT_FALSE(r.outFlags->paused.load());
  EXPECT_FALSE(r.inFlags->paused.load());
  EXPECT_TRUE(r.voiceGains->enabled.load());
}

TEST(CaptureRouting, ChildArguments) {
  EXPECT_EQ(pacat_args("cable"),
            (std::vector<std::string>{"pacat", "--playback", "--raw", "--device=velmora_voice", "--format=s16le",
                                      "--rate=48000", "--channels=2", "--latency-msec=40", "--verbose",
                                      "--client-name=Velmora", "--stream-name=Velmora cable"}));
  EXPECT_EQ(parec_args("call", "room.monitor"),
            (std::vector<std::string>{"parec", "--record", "--raw", "--device=room.monitor", "--format=s16le",
                                      "--rate=16000", "--channels=1", "--latency-msec=20", "--client-name=Velmora",
                                      "--stream-name=Velmora call"}));
  auto missing = spawn_piped({"velmora-no-such-tool"}, true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().empty());
}

// The voice goes to the first output that is a cable's playback side, not to
// the first whose name merely looks virtual; the configured name plays no part.
TEST(CaptureRouting, VoiceOutputIsTheFirstCablePlaybackSide) {
  const std::string missing = "\"Velmora Phone\" (CABLE Input) não encontrado: o microfone virtual não está instalado";
  struct Case {
    std::vector<std::string> outputs;
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {{"Speakers", "CABLE Input"}, "CABLE Input"},
      {{"CABLE Output", "VoiceMeeter Input", "Velmora Phone"}, "Velmora Phone"},
      {{"Cable Modem Audio", "1- CABLE Input (VB-Audio Virtual Cable)"}, "1- CABLE Input (VB-Audio Virtual Cable)"},
      {{"CABLE Input 16ch", "Velmora Speaker", "CABLE Input", "Velmora Phone"}, "CABLE Input"},
      {{"Speakers", "CABLE Output", "Velmora Speaker"}, missing},
      {{}, missing},
  };
  for (const auto& c : cases) {
    FakeHost host;
    std::vector<DevicePtr> outs;
    for (const auto& n : c.outputs) outs.push_back(dev(n));
    host.outputs = outs;
    if (!outs.empty()) host.default_out = outs.front();
    auto d = choose_voice_output(host);
    EXPECT_EQ(d ? device_name(**d) : d.error(), c.chosen) << ::testing::PrintToString(c.outputs);
  }
}
