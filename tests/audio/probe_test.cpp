#include "audio/devices/probe.hpp"

#include "audio/fake_host.hpp"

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
