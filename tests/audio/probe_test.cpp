#include "audio/devices/probe.hpp"

#include "audio/fake_host.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

using namespace velmora::audio;
using velmora::test::dev;
using velmora::test::FakeDevice;
using velmora::test::FakeHost;
using namespace std::chrono_literals;

TEST(Probe, LoudestBufferWins) {
  FakeHost host;
  host.next_i16 = {std::vector<int16_t>(200, 0), std::vector<int16_t>(200, 1000), std::vector<int16_t>(200, 10)};
  auto r = probe_input_device(host, dev("mic", {2, 48000, SampleFormat::I16}), 1ms);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FLOAT_EQ(*r, 1000.0f);

  host.next_i16.clear();
  host.next_f32 = {std::vector<float>(100, 0.0f)};
  EXPECT_FLOAT_EQ(*probe_input_device(host, dev("mic"), 1ms), 0.0f);
}

TEST(Probe, NoBuffersGivesZero) {
  FakeHost host;
  auto r = probe_input_device(host, dev("mic"), 1ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0.0f);
}

TEST(Probe, RefusesFormatsItCannotRead) {
  FakeHost host;
  auto d = std::make_shared<FakeDevice>("u8", "u8", StreamConfig{1, 8000, SampleFormat::U8});
  EXPECT_EQ(probe_input_device(host, d, 1ms).error(), "formato não suportado: U8");
  EXPECT_EQ(host.last, nullptr);  // no stream was built
  auto gone = std::make_shared<FakeDevice>("g", "g", std::unexpected(std::string("no such device")));
  EXPECT_EQ(probe_input_device(host, gone, 1ms).error(), "sem configuração de captura padrão: no such device");
}

// The kept probe: one stream per input while the asks come, opened again for
// another input or host or once it failed, and closed after its idle time.
TEST(KeptProbe, KeepsOneStreamPerInputUntilItIdles) {
  auto host = std::make_shared<FakeHost>();
  auto other = std::make_shared<FakeHost>();
  int finds = 0;
  auto find = [&finds](std::string name) {
    return [&finds, name]() -> std::expected<DevicePtr, std::string> {
      ++finds;
      return dev(name, {1, 48000, SampleFormat::I16});
    };
  };
  KeptInputProbe probe(std::chrono::milliseconds(200));

  host->next_i16 = {std::vector<int16_t>(100, 900)};
  auto first = probe.probe(host, "a", find("a"), 1ms);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FLOAT_EQ(*first, 900.0f);
  auto* stream = host->last;
  // Asked again: the same stream, no lookup, and the earlier peak is gone.
  auto again = probe.probe(host, "a", find("a"), 1ms);
  ASSERT_TRUE(again);
  EXPECT_FLOAT_EQ(*again, 0.0f);
  EXPECT_EQ(host->last, stream);
  EXPECT_EQ(finds, 1);
  // What arrived before an ask does not count for it.
  std::vector<int16_t> loud(100, 2000);
  stream->in(std::span<const int16_t>(loud));
  EXPECT_FLOAT_EQ(*probe.probe(host, "a", find("a"), 1ms), 0.0f);

  // A failed stream is opened again.
  stream->err(StreamError{StreamErrorKind::DeviceNotAvailable, "gone"});
  host->next_i16 = {std::vector<int16_t>(100, 300)};
  EXPECT_FLOAT_EQ(*probe.probe(host, "a", find("a"), 1ms), 300.0f);
  EXPECT_NE(host->last, stream);
  EXPECT_EQ(finds, 2);

  // Another input, or the same name on another host, is another stream.
  EXPECT_TRUE(probe.probe(host, "b", find("b"), 1ms));
  EXPECT_TRUE(probe.holding("b"));
  EXPECT_FALSE(probe.holding("a"));
  ASSERT_TRUE(probe.probe(other, "b", find("b"), 1ms));
  EXPECT_NE(other->last, nullptr);
  EXPECT_EQ(finds, 4);

  // Left alone, it is closed.
  EXPECT_TRUE(velmora::test::eventually([&] { return !probe.holding("b"); }));
}

TEST(KeptProbe, ErrorsAreThoseOfAPlainProbeAndKeepNothing) {
  auto host = std::make_shared<FakeHost>();
  KeptInputProbe probe(std::chrono::seconds(60));
  auto missing = probe.probe(
      host, "x", [] { return std::expected<DevicePtr, std::string>(std::unexpected("no input named x")); }, 1ms);
  EXPECT_EQ(missing.error(), "no input named x");
  host->build_error = "busy";
  auto refused = probe.probe(
      host, "x", [] { return std::expected<DevicePtr, std::string>(dev("x")); }, 1ms);
  EXPECT_EQ(refused.error(), "não foi possível abrir: busy");
  EXPECT_FALSE(probe.holding("x"));
  // close() lets go at once of a stream kept for a minute.
  host->build_error.reset();
  ASSERT_TRUE(probe.probe(
      host, "x", [] { return std::expected<DevicePtr, std::string>(dev("x")); }, 1ms));
  EXPECT_TRUE(probe.holding("x"));
  probe.close();
  EXPECT_FALSE(probe.holding("x"));
}
