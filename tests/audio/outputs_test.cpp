/*
 * Checks the way from playback queues to a device: filling the device's buffer, opening a stream,
 * reporting its errors and finding a device by name. Opening builds and starts a stream on the
 * fake host, which lets a test call the output and error callbacks as the device would. Xruns are
 * counted in the error callback and logged later by a separate reporting step, which is given the
 * time, so no test has to wait. The message counter does the same kind of counting from text that
 * arrives in pieces.
 */
#include "audio/stream/outputs.hpp"
#include "audio/devices/devices.hpp"

#include "audio/fake_host.hpp"

#include "base/log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

using namespace velmora::audio;
using velmora::test::dev;
using velmora::test::FakeDevice;
using velmora::test::FakeHost;

namespace {

QueuePtr queue_with(std::vector<int16_t> s) {
  auto q = new_playback_queue();
  append_samples(*q, s);
  return q;
}

}  // namespace

TEST(OutputCallbacks, ChannelLayouts) {
  // Left 3 and right -4 in every frame.
  auto make = [](unsigned ch) {
    // A full block of 320 samples in each queue keeps silence from running into the frames
    // compared below. The gains send one queue to the left only and the other to the right only.
    auto l = queue_with(std::vector<int16_t>(320, 3));
    auto r = queue_with(std::vector<int16_t>(320, -4));
    return OutputContext{
        Player({{l, new_output_gains(true, 1, 0)}, {r, new_output_gains(true, 0, 1)}}, nullptr, 16000), ch, {}};
  };
  auto mono = make(1);
  // The buffers start at 99 to show that the callback writes every sample.
  std::vector<int16_t> m(4, 99);
  fill_output_i16(mono, m);
  EXPECT_EQ(m, (std::vector<int16_t>{0, 0, 0, 0}));  // (3 - 4) / 2 truncates to 0

  auto six = make(6);
  // Twelve samples are two frames of six channels: left and right go to the first two channels and
  // the other four are silenced.
  std::vector<int16_t> s(12, 99);
  fill_output_i16(six, s);
  EXPECT_EQ(s, (std::vector<int16_t>{3, -4, 0, 0, 0, 0, 3, -4, 0, 0, 0, 0}));
}

TEST(OutputCallbacks, FloatScale) {
  auto q = queue_with({16384, -32768});
  // Samples are divided by 32768, so -32768 becomes exactly -1.0. Gains of 1 and 1 copy the mono
  // queue to both channels.
  OutputContext ctx{Player({{q, new_output_gains(true, 1, 1)}}, nullptr, 16000), 2, {}};
  std::vector<float> buf(4);
  fill_output_f32(ctx, buf);
  EXPECT_EQ(buf, (std::vector<float>{0.5f, 0.5f, -1.0f, -1.0f}));
}

TEST(OpenOutputStream, FailuresCarryTheirTexts) {
  FakeHost host;
  // The fake host would build this stream without complaint, so the refusal must come from the
  // opening function itself.
  auto u8 = std::make_shared<FakeDevice>("u8", "u8", StreamConfig{2, 48000, SampleFormat::U8});
  auto r = open_output_stream(host, u8, "phones", {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "formato de amostra não suportado na saída: U8");

  // When the device cannot tell its configuration, its own text ends the message.
  auto broken = std::make_shared<FakeDevice>("x", "x", std::unexpected(std::string("gone")));
  EXPECT_EQ(open_output_stream(host, broken, "phones", {}, nullptr).error(), "sem configuração de saída padrão: gone");

  host.build_error = "busy";
  EXPECT_EQ(open_output_stream(host, dev("ok"), "phones", {}, nullptr).error(), "não foi possível abrir a saída: busy");
}

TEST(OpenOutputStream, PlaysTheSourcesThroughTheDeviceCallback) {
  FakeHost host;
  auto q = queue_with(std::vector<int16_t>(320, 1000));
  // The device runs at the queue's rate, so the samples arrive without resampling.
  auto out = open_output_stream(host, dev("ok", {2, 16000, SampleFormat::I16}), "phones",
                                {{q, new_output_gains(true, 1, 1)}}, nullptr);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->format, "I16");
  EXPECT_EQ(out->sample_rate, 16000u);
  EXPECT_EQ(out->channels, 2u);
  ASSERT_TRUE(host.last->playing);
  // 640 interleaved samples are 320 stereo frames, just the one block queued, which leaves the
  // queue empty.
  std::vector<int16_t> buf(640);
  host.last->out(std::span<int16_t>(buf));
  EXPECT_EQ(buf[0], 1000);
  EXPECT_EQ(queued_samples(*q), 0u);

  // Errors from the layer: only a vanished device or an invalid stream mark it lost.
  host.last->err(StreamError{StreamErrorKind::Xrun, "buffer underrun"});
  EXPECT_FALSE(out->lost->load());
  host.last->err(StreamError{StreamErrorKind::Other, "odd"});
  EXPECT_FALSE(out->lost->load());
  host.last->err(StreamError{StreamErrorKind::DeviceNotAvailable, "gone"});
  EXPECT_TRUE(out->lost->load());
}

// The error callback runs on the device thread: an xrun is known by its kind
// (whatever the layer's text says), counted there, and put in the log by the
// thread that watches the stream, a burst at a time: its first xrun at once,
// its size when it is over; the statistics get every one.
TEST(OpenOutputStream, XrunsAreCountedByKindAndReportedByTheWatcherOncePerBurst) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // With only the message in the pattern, the lines can be compared without time or level.
  ring->set_pattern("%v");
  auto lg = velmora::module_logger("audio::streams");
  // The logger outlives this test, so the sink has to be taken off again at the end.
  lg->sinks().push_back(ring);
  FakeHost host;
  auto out = open_output_stream(host, dev("ok", {2, 16000, SampleFormat::I16}), "phones", {}, nullptr);
  ASSERT_TRUE(out) << out.error();
  host.last->err(StreamError{StreamErrorKind::Xrun, "Broken pipe"});
  host.last->err(StreamError{StreamErrorKind::Xrun, "buffer underrun"});
  host.last->err(StreamError{StreamErrorKind::Other, "underrun of something else"});
  EXPECT_EQ(out->xruns->load(), 2u);
  EXPECT_EQ(ring->last_formatted().size(), 1u) << "only the other error is logged from the device thread";

  // Starting at 5 shows that the bursts are added to the statistics: 5 + 2 + 1 + 1 = 9.
  std::atomic<uint64_t> underruns{5};
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  // Each pass hands over the running total. The function keeps in xrun_log what it has already
  // seen and returns only the xruns that are new, at a time the test makes up.
  auto pass = [&](milliseconds at) {
    return report_xrun_burst(out->xruns->load(), out->xrun_log, &underruns, "phones", "buffer underrun", t0 + at);
  };
  EXPECT_EQ(pass(milliseconds(0)), 2u);  // the burst starts: said at once
  host.last->err(StreamError{StreamErrorKind::Xrun, "buffer underrun"});
  EXPECT_EQ(pass(milliseconds(500)), 1u);  // the same burst: counted, not said
  EXPECT_EQ(pass(milliseconds(1000)), 0u);
  // Two seconds have gone by since the last xrun was seen, at 500 ms; the half second at the
  // previous pass was too short to end the burst.
  EXPECT_EQ(pass(milliseconds(2500)), 0u);  // over: its size is said
  EXPECT_EQ(pass(milliseconds(3000)), 0u);
  host.last->err(StreamError{StreamErrorKind::Xrun, "buffer underrun"});
  EXPECT_EQ(pass(milliseconds(3500)), 1u);  // a new burst
  EXPECT_EQ(pass(milliseconds(6000)), 0u);  // one xrun alone: no summary
  EXPECT_EQ(underruns.load(), 9u);
  lg->sinks().pop_back();

  std::vector<std::string> lines;
  // The sink's lines end in a line break, which differs between platforms, so it is cut off.
  for (auto& l : ring->last_formatted()) lines.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
  // The summary gives 2 + 1 = 3 xruns, and 0.5 s from the first pass that saw one to the last that
  // did.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[audio:phones] stream error: underrun of something else", "[audio:phones] buffer underrun",
                       "[audio:phones] buffer underrun x3 em 0.5 s", "[audio:phones] buffer underrun"}));
}

// pacat's messages come in pieces as the pipe hands them over, between its
// timing lines; each underrun line counts once wherever a read cut it.
TEST(MessageCounter, CountsLinesCutAnywhere) {
  // Three complete underrun messages, among carriage returns and an escape sequence, and a fourth
  // cut off in the middle.
  const std::string text =
      "Stream successfully created.\nTime: 0.100 sec; Latency: 30000 usec.  \r"
      "Stream underrun.\x1b[K\nTime: 0.150 sec; Latency: 2000 usec.  \rStream underrun.\n"
      "Stream underrun.\nStream under";
  // Pieces of 1 cut at every place, pieces of 4096 hold the whole text at once. The total must not
  // depend on the size.
  for (size_t piece : {1u, 3u, 7u, 16u, 4096u}) {
    MessageCounter c(kPacatUnderrun);
    uint64_t n = 0;
    for (size_t i = 0; i < text.size(); i += piece) n += c.feed(std::string_view(text).substr(i, piece));
    EXPECT_EQ(n, 3u) << "pieces of " << piece;
    // The counter has kept the cut beginning from the earlier calls, so these few characters
    // complete the fourth message.
    EXPECT_EQ(c.feed("run.\n"), 1u);
  }
}

TEST(FindDevice, MatchRules) {
  FakeHost host;
  host.default_in = dev("System Default");
  // The order matters: "usb" is part of two names, and the first one listed wins.
  host.inputs = std::vector<DevicePtr>{dev("Built-in Microphone"), dev("Headset (USB Audio)"), dev("USB Camera Mic"),
                                       dev("Microfone (\xC3\xA1udio)")};
  struct Case {
    const char* name;
    const char* want;
  };
  // An empty or blank name means the default device. Otherwise case, outer spaces and a leading
  // number such as "2- " are ignored, and part of a name is enough. The last case is a name whose
  // UTF-8 bytes were taken for Latin-1 and encoded again; it still finds the proper one.
  for (auto c :
       {Case{"", "System Default"}, Case{"   ", "System Default"}, Case{"headset (usb audio)", "Headset (USB Audio)"},
        Case{"Headset (2- USB Audio)", "Headset (USB Audio)"}, Case{"usb", "Headset (USB Audio)"},
        Case{" 1- built-in ", "Built-in Microphone"},
        Case{"microfone (\xC3\x83\xC2\xA1udio)", "Microfone (\xC3\xA1udio)"}}) {
    auto d = find_device(host, c.name, true);
    ASSERT_TRUE(d) << c.name << ": " << d.error();
    EXPECT_EQ((*d)->id(), c.want) << c.name;
  }
  // The message quotes the name as it was given, spaces included.
  EXPECT_EQ(find_device(host, " Nope ", true).error(), "nenhum dispositivo de entrada parecido com \" Nope \"");
  EXPECT_EQ(find_device(host, "", false).error(), "nenhum dispositivo de saída padrão no sistema");
  host.outputs = std::unexpected(std::string("boom"));
  EXPECT_EQ(find_device(host, "x", false).error(), "não foi possível listar dispositivos de saída: boom");
}
