// The device-name rules that the device layer, the voice output choice, the
// cable tools and the settings normalisation all apply: one table per rule.
#include "base/common/device_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace velmora;

TEST(DeviceNames, RulesByTable) {
  const std::vector<std::pair<std::string, bool>> virtual_devices = {
      {"CABLE Output", true},
      {"Cable Modem Audio", true},  // any name holding the word
      {"Velmora Microphone", true},
      {"VoiceMeeter Input", true},
      {"VoiceMeeter Out B1", true},
      {"VB-Audio Point", true},
      {"Velmora Speaker", true},
      {"Velmora Phone", true},
      {"Velmora Spea\u212Aer", true},  // the Kelvin sign lower-cases to k
      {"", false},
      {"Headset", false},
      {"Velmora", false},
  };
  for (const auto& [name, expected] : virtual_devices) EXPECT_EQ(is_virtual_device(name), expected) << name;

  const std::vector<std::pair<std::string, bool>> cable_outputs = {
      {"CABLE Input", true},
      {"cable input (vb-audio virtual cable)", true},
      {"CABLE Input (VB-Audio Virtual Cable)", true},
      {"1- CABLE Input", true},
      {"Velmora Phone", true},
      {"  Velmora Phone ", true},
      {"  velmora phone ", true},
      {"CABLE Output", false},
      {"CABLE Input 16ch", false},
      {"My CABLE Input", false},
      {"CABLE Input (Other Vendor)", false},
      {"Velmora Speaker", false},
      {"", false},
  };
  for (const auto& [name, expected] : cable_outputs) EXPECT_EQ(find_cable_output(name), expected) << name;

  const std::vector<std::pair<std::string, std::string>> normalized = {
      {"2- Headset (3- USB Audio)", "headset (usb audio)"},
      {"2-Channel Mic", "2-channel mic"},  // no blank after the hyphen: kept
      {"Mic 2- Front", "mic 2- front"},    // not at a start: kept
      {"  \xC3\x81UDIO  ", "\xC3\xA1udio"},
  };
  for (const auto& [name, expected] : normalized) EXPECT_EQ(normalize_device_name(name), expected) << name;

  const std::vector<std::pair<std::string, std::string>> repaired = {
      {"", ""},
      {"Headset", "Headset"},
      {"M\xC3\x83\xC2\xA1quina", "M\xC3\xA1quina"},  // twice-encoded a-acute
      {"Microfone embutido \xC3\x83\xC2\xA1", "Microfone embutido \xC3\xA1"},
      {"M\xC3\xA1quina", "M\xC3\xA1quina"},                                // encoded once
      {"\xC3\x90\xC2\xB0", "\xC3\x90\xC2\xB0"},                            // Latin-1 letters, no lead letter
      {"\xC3\x83\xC2\xA1 \xE2\x82\xAC", "\xC3\x83\xC2\xA1 \xE2\x82\xAC"},  // beside a character beyond Latin-1
      {"\xC3\x83x", "\xC3\x83x"},                                          // folded bytes that are not UTF-8
      {"\xC3\x83(", "\xC3\x83("},
      {"\xC3\xC3\x83\xC2\xA1", "\xC3\xC3\x83\xC2\xA1"},  // not UTF-8 to begin with
  };
  for (const auto& [name, expected] : repaired) EXPECT_EQ(repair_double_utf8(name), expected) << name;
}

TEST(DeviceNames, FullLowerCaseMapping) {
  // Capital I with dot above lower-cases to two characters; capital sigma to
  // its final form only at the end of a word.
  EXPECT_EQ(lower_unicode("\u0130STANBUL"), "i\u0307stanbul");
  EXPECT_EQ(lower_unicode("\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3"),
            "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2");
  EXPECT_EQ(lower_unicode("\u03A3"), "\u03C3");
  EXPECT_EQ(lower_unicode("A\u03A3 B"), "a\u03C2 b");
  EXPECT_EQ(lower_unicode("ÁUDIO Ç"), "áudio ç");
}
