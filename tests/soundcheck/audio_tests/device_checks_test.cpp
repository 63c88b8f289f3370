// Device warnings, the input probe and call detection on the device layer in
// memory.
#include "soundcheck/audio_tests/device_checks.hpp"
#include "fixtures.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::audio_tests;
using namespace velmora::audio_tests::test;

namespace {

// Builds a warning as the checks return it: key, unit separator, detail. The separator stays when
// the detail is empty, so a bare key would not match.
std::string w(std::string key, std::string detail = "") { return key + '\x1f' + detail; }

TEST(DeviceWarnings, TableOfSetUps) {
  Settings plain;
  Settings ptt_no_keys;
  ptt_no_keys.activation = "ptt";
  // Emptied here, so that the case does not rest on the default keys.
  ptt_no_keys.pttKeys = {};
  Settings ptt_caps = ptt_no_keys;
  // Differs from "ptt" in case alone, and so brings no warning although there are no keys.
  ptt_caps.activation = "PTT";
  Settings call_default;
  call_default.translateIn = true;
  call_default.callCapture = "";
  Settings call_loopback = call_default;
  call_loopback.callCapture = " loopback:Speakers";

  // The table holds functions that make a host, so each case starts on a fresh one.
  auto full = [] { return host_with(); };
  auto no_devices = [] { return std::make_shared<DrainingHost>(); };
  const std::string no_cable = "\"Velmora Phone\" (CABLE Input) não encontrado: o microfone virtual não está instalado";
  const struct {
    const char* name;
    std::function<std::shared_ptr<DrainingHost>()> host;
    Settings settings;
    bool vmic;
    std::vector<std::string> want;
  } cases[] = {
      {"working set-up", full, plain, true, {}},
      {"call capture from the default monitor works here", full, call_default, true, {}},
      {"a loopback device too", full, call_loopback, true, {}},
      {"push-to-talk without keys", full, ptt_no_keys, true, {w("warn.pttNoKeys")}},
      {"the comparison is exact", full, ptt_caps, true, {}},
      {"no virtual microphone", full, plain, false, {w("warn.cable", no_cable)}},
  };
  for (const auto& c : cases) {
    auto host = c.host();
    EXPECT_EQ(check_device_warnings(*host, c.settings, c.vmic), c.want) << c.name;
  }

  // No devices at all: the pick's own texts.
  auto host = no_devices();
  auto got = check_device_warnings(*host, ptt_no_keys, true);
  ASSERT_EQ(got.size(), 3u);
  // Only the start is compared, since more text may follow in the detail. The order counts:
  // microphone, headphones, then keys.
  EXPECT_TRUE(got[0].starts_with(w("warn.mic", "nenhum dispositivo de entrada"))) << got[0];
  EXPECT_TRUE(got[1].starts_with(w("warn.phones", "nenhum dispositivo de saída"))) << got[1];
  EXPECT_EQ(got[2], w("warn.pttNoKeys"));

  // A cable's playback side found without the virtual microphone is fine; any
  // other output is not a cable.
  auto cabled = host_with();
  // vmic is false below, as in the table's last case; the output whose name holds "CABLE Input" is
  // what keeps the warning away.
  cabled->outputs = std::vector<audio::DevicePtr>{cabled->default_out, dev("CABLE Input (VB-Audio Virtual Cable)")};
  EXPECT_EQ(check_device_warnings(*cabled, plain, false), std::vector<std::string>{});
}

// Blank specs mean the default input, and names are trimmed before they are looked up.
TEST(ProbeInput, DefaultOrNamedInputAndNothingOpenedForAnUnknownName) {
  auto host = host_with({1, 16000, audio::SampleFormat::I16});
  auto usb = dev("USB Mic", {1, 16000, audio::SampleFormat::I16});
  host->inputs = std::vector<audio::DevicePtr>{host->default_in, usb};
  std::vector<std::int16_t> square(320);
  // Alternating between the two extremes gives an RMS of exactly 32767, the largest 16-bit value.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 32767 : -32767;
  // Silence comes first, then the square wave. The level expected is that of the wave alone; an
  // RMS over both blocks would be about 23170.
  host->next_i16 = {std::vector<std::int16_t>(320, 0), square};
  for (const char* spec : {"", "   ", "USB Mic", " USB Mic "}) {
    auto r = probe_input(*host, spec, std::chrono::milliseconds(1));
    ASSERT_TRUE(r.has_value()) << spec;
    EXPECT_NEAR(*r, 32767.0f, 1.0f) << spec;
  }
  // Forgets what the earlier probes left, so that a null after the next probe shows that no stream
  // was opened.
  host->last = nullptr;
  auto r = probe_input(*host, "Nowhere", std::chrono::milliseconds(1));
  EXPECT_EQ(r.error(), "nenhum dispositivo de entrada parecido com \"Nowhere\"");
  EXPECT_EQ(host->last, nullptr);
  host->next_i16 = {std::vector<std::int16_t>(320, 0)};
  // Silence is a reading of exactly 0, not an error.
  EXPECT_EQ(*probe_input(*host, "", std::chrono::milliseconds(1)), 0.0f);
}

TEST(CallDetect, AnswersNullAndLeavesNoThreadBehind) {
  // Repeated, so that a thread left over from any of the ten calls would show in the count below.
  for (int i = 0; i < 10; ++i) {
    auto r = call_detect();
    ASSERT_TRUE(r.has_value()) << r.error();
    // Null is the answer itself: the call succeeded and holds no error.
    EXPECT_EQ(*r, nullptr);
  }
  auto names = velmora::audio_tests::test::thread_names();
  // Linux keeps 15 characters of a thread's name and this one has 14, so it can be compared whole.
  EXPECT_EQ(std::count(names.begin(), names.end(), "vt-call-detect"), 0);
}

}  // namespace
