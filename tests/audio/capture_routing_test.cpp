// Small decisions of the routing: which way the translated voice goes, what
// the call-capture setting asks for, joining parec's bytes, when pacat's
// stream is up, the suggested microphone and the pause around audio tests.
#include "audio/stream/routing.hpp"

#include "audio/devices/devices.hpp"
#include "audio/stream/audio_thread.hpp"
#include "audio/fake_host.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

using namespace velmora::audio;
using velmora::test::dev;
using velmora::test::FakeHost;

// Checks the routing's small decisions, mostly with tables of literal inputs and exact expected
// answers. Name matching, setting parsing, byte joining and argument building need no audio
// device. The pause test works on the shared flags, gains and queue directly, and the output
// choice runs against a fake host. The last test feeds pacat's messages through a real pipe from a
// second thread, to control where reads are cut and when the end comes.
TEST(CaptureRouting, VoiceGoesThroughTheVirtualSink) {
  for (auto [name, virt] : {std::pair{"CABLE Input", true},
                            {"  cable input ", true},
                            {"Minha VELMORA saída", true},
                            {"CABLE-A Input", false},
                            {"", false}})
    EXPECT_EQ(cable_uses_virtual_sink(name), virt) << name;
}

// Surrounding spaces are dropped, but prefixes are case-sensitive: "Loopback:Headset" is a device
// name. A process id must be a nonzero number that fits 32 bits; 4294967296 is one too many, so
// that setting becomes a device name as a whole.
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
    // Only Loopback and Device rows compare the text; for the other kinds the column is not
    // checked.
    if (r.kind == K::Loopback || r.kind == K::Device) {
      EXPECT_EQ(t.text, r.text) << r.setting;
    }
  }
}

// 639 bytes make 319 samples and leave one byte over; that byte and the next 641 make 642, exactly
// 321 samples.
TEST(CaptureRouting, JoinerCarriesTheOddByte) {
  PcmJoiner j;
  std::vector<uint8_t> a(639), b(641);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  // The second block continues the count of the first, so a lost or swapped byte at the seam
  // changes the value: bytes 126 and 127 give 0x7F7E.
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

// A candidate needs a level of at least 150: 149.9 is refused, 150 accepted. NaN and infinity are
// not taken as levels, so a broken reading cannot win over a real one.
TEST(CaptureRouting, SuggestsTheLoudestLaterInput) {
  using C = std::vector<MicCandidate>;
  EXPECT_FALSE(best_candidate(C{{"a", 149.9f}, {"b", NAN}}).has_value());
  // Equal levels go to the later entry.
  EXPECT_EQ(best_candidate(C{{"a", 300}, {"b", 300}})->name, "b");
  EXPECT_EQ(best_candidate(C{{"a", 400}, {"b", 150}})->name, "a");
  EXPECT_EQ(best_candidate(C{{"a", 150}, {"b", INFINITY}})->name, "a");
}

// The second argument pauses or resumes; the third says whether the output capture is paused too.
// Pausing also disables the voice gains and empties the queue, so that old speech does not play
// into the test.
TEST(CaptureRouting, PauseAroundTests) {
  EngineAudioRefs r{std::make_shared<CaptureFlags>(), std::make_shared<CaptureFlags>(), new_output_gains(true, 1, 1),
                    new_playback_queue()};
  std::vector<int16_t> v(100, 1);
  append_samples(*r.voice_queue, v);
  pause_engine_audio_refs(r, true, false);
  EXPECT_FALSE(r.out_flags->paused.load());
  EXPECT_TRUE(r.in_flags->paused.load());
  EXPECT_FALSE(r.voice_gains->enabled.load());
  EXPECT_EQ(queued_samples(*r.voice_queue), 0u);
  pause_engine_audio_refs(r, true, true);
  EXPECT_TRUE(r.out_flags->paused.load());
  // Resuming clears the output's pause even though the third argument is false here.
  pause_engine_audio_refs(r, false, false);
  EXPECT_FALSE(r.out_flags->paused.load());
  EXPECT_FALSE(r.in_flags->paused.load());
  EXPECT_TRUE(r.voice_gains->enabled.load());
}

// The lists are compared whole, so order counts as well. The playback side runs at 48 kHz stereo
// with --verbose, which makes pacat report its stream state; the recording side runs at 16 kHz
// mono.
TEST(CaptureRouting, ChildArguments) {
  EXPECT_EQ(pacat_args("cable"),
            (std::vector<std::string>{"pacat", "--playback", "--raw", "--device=velmora_voice", "--format=s16le",
                                      "--rate=48000", "--channels=2", "--latency-msec=40", "--verbose",
                                      "--client-name=Velmora", "--stream-name=Velmora cable"}));
  EXPECT_EQ(parec_args("call", "room.monitor"),
            (std::vector<std::string>{"parec", "--record", "--raw", "--device=room.monitor", "--format=s16le",
                                      "--rate=16000", "--channels=1", "--latency-msec=20", "--client-name=Velmora",
                                      "--stream-name=Velmora call"}));
  // A program that does not exist must come back as an error with a text, not as a child that dies
  // later.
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
    // Either the name of the chosen device or the whole error text, as both are compared through
    // one string.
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
    // The first output is also the default, so the rows starting with "Speakers" show that the
    // default is not used as a fallback.
    if (!outs.empty()) host.default_out = outs.front();
    auto d = choose_voice_output(host);
    EXPECT_EQ(d ? device_name(**d) : d.error(), c.chosen) << ::testing::PrintToString(c.outputs);
  }
}

// The voice output is open once pacat says its stream is up, however the pipe
// cuts its messages; what it says after that still counts toward its underruns. A
// pacat that ends first answers its last message, one that says nothing in
// time answers the limit.
TEST(CaptureRouting, PacatStreamIsUpOnlyOnceItSaysSo) {
  const std::string opening =
      "Opening a playback stream with sample specification 's16le 2ch 48000Hz'.\n"
      "Connection established.\x1b[K\n";
  struct Case {
    std::string said;
    // Bytes per write. With 1 every message may be split across reads; with 4096 the whole text
    // arrives in one go.
    size_t piece;
    bool ends;  // pacat ends after saying it
    std::string answer;
  };
  // The expected errors carry no terminal escape, although the text fed in ends its lines with
  // one. An error line is preferred to the earlier, harmless messages.
  const std::vector<Case> cases = {
      {opening + "Stream successfully created.\nBuffer metrics: maxlength=4194304\nStream underrun.\n", 1, false,
       "up, 1 underrun"},
      {opening + "Stream successfully created.\nTime: 0.100 sec\r", 4096, true, "up, 0 underruns"},
      {opening + "Stream error: Timeout\x1b[K\n", 5, true, "pacat: o fluxo de áudio não abriu: Stream error: Timeout"},
      {"", 1, true, "pacat: o fluxo de áudio não abriu: pacat terminou sem mensagem"},
      {opening, 7, false, "pacat: o fluxo de áudio não abriu em 1 s"},
  };
  for (const auto& c : cases) {
    int fds[2];
    // Non-blocking, so that draining a pipe whose write end is still open returns once it is empty
    // instead of waiting for more.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::thread writer([&] {
      for (size_t i = 0; i < c.said.size(); i += c.piece) {
        const auto piece = std::string_view(c.said).substr(i, c.piece);
        ASSERT_EQ(::write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      }
      if (c.ends) ::close(fds[1]);
    });
    // The same counter serves the wait and the later drain, so an underrun message cut between the
    // two is still counted once.
    MessageCounter underruns(kPacatUnderrun);
    // Rows that end get a long limit, so the end of the pipe decides them and not the clock. The
    // open ones get 300 ms, which the message reports as 1 s.
    auto up = wait_for_pacat_stream(fds[0], underruns, std::chrono::milliseconds(c.ends ? 10000 : 300));
    // Joined before draining, so that everything the writer sends is already in the pipe.
    writer.join();
    // The rest is read later by the watch loop.
    const uint64_t n = up ? *up + underruns.drain(fds[0]) : 0;
    // A silent but living pacat is played by keeping this end open until the wait is over.
    if (!c.ends) ::close(fds[1]);
    ::close(fds[0]);
    std::string got = up ? fmt::format("up, {} underrun{}", n, n == 1 ? "" : "s") : up.error();
    EXPECT_EQ(got, c.answer) << ::testing::PrintToString(c.said);
  }
}
