// Reading and writing the Settings record in both JSON forms.
#include "base/common/json.hpp"
#include "storage/settings/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora {
namespace {

// Pins down how a Settings record is read from JSON and written back. settings_from_json takes an
// object or an array and gives either a record or one error text, which the BadCase table compares
// word for word. Two writers face it: the view form keeps declaration order and short floats, the
// stored form sorts its keys and widens floats to double. The later tests check each writer alone
// and then send both results through the reader again.
struct BadCase {
  const char* input;
  const char* error;
};

class SettingsReadFails : public ::testing::TestWithParam<BadCase> {};

// Each table row runs as its own test, so one wrong text does not hide the others.
TEST_P(SettingsReadFails, WithOneReaderText) {
  auto r = settings_from_json(json::parse(GetParam().input));
  ASSERT_FALSE(r.has_value()) << GetParam().input;
  EXPECT_EQ(r.error(), GetParam().error);
}

// The first row fails because bridgeLang is another name for targetLang, so giving both fills one
// field twice. Tuples and arrays have different texts for too few and too many elements. A float
// is refused for an integer field even when whole, as with 300.0, and null is refused for token
// and monitor although barPosition accepts it further down.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsReadFails,
    ::testing::Values(
        BadCase{R"({"bridgeLang":"es","targetLang":"fr"})", "duplicate field `targetLang`"},
        BadCase{R"({"barPosition":[10]})", "invalid length 1, expected a tuple of size 2"},
        BadCase{R"({"barPosition":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
        BadCase{R"({"barPosition":"x"})", "invalid type: string \"x\", expected a tuple of size 2"},
        BadCase{R"({"captionFree":[10,20,-5,30]})", "invalid value: integer `-5`, expected u32"},
        BadCase{R"({"token":null})", "invalid type: null, expected a string"},
        BadCase{R"({"monitor":null})", "invalid type: null, expected struct MonitorSettings"},
        BadCase{R"({"gateMs":-1})", "invalid value: integer `-1`, expected u32"},
        BadCase{R"({"gateMs":300.0})", "invalid type: floating point `300.0`, expected u32"},
        BadCase{R"({"barOpacity":256})", "invalid value: integer `256`, expected u8"},
        BadCase{R"({"micAgc":1})", "invalid type: integer `1`, expected a boolean"},
        BadCase{R"({"pttKeys":"Ctrl"})", "invalid type: string \"Ctrl\", expected a sequence"},
        BadCase{R"({"barScale":"1"})", "invalid type: string \"1\", expected f32"},
        BadCase{R"({"voices":[{"id":"a"}]})", "missing field `name`"},
        BadCase{R"({"voices":[["a"]]})", "invalid length 1, expected struct VoiceEntry with 3 elements"},
        BadCase{R"({"voices":[["a","b","c","d"]]})", "invalid length 4, expected fewer elements in array"},
        BadCase{R"({"notifications":[{"at":1.5}]})", "invalid type: floating point `1.5`, expected i64"},
        BadCase{R"({"notifications":[{"params":{"a":1}}]})", "invalid type: integer `1`, expected a string"},
        BadCase{R"({"notifications":[{"params":[]}]})", "invalid type: sequence, expected a map"},
        BadCase{R"({"cameraDelay":true})", "invalid type: boolean `true`, expected struct CameraDelay"},
        BadCase{R"({"account":5})", "invalid type: integer `5`, expected struct Account"},
        BadCase{R"("hello")", "invalid type: string \"hello\", expected struct Settings"},
        BadCase{R"(null)", "invalid type: null, expected struct Settings"},
        // With several bad entries the first key in byte order reports.
        BadCase{R"({"token":1,"autostart":2})", "invalid type: integer `2`, expected a boolean"}));

// Absent members take their defaults in both forms, so an input with nothing in it is valid and
// equals default_settings().
TEST(SettingsRead, EmptyObjectAndEmptyArrayGiveDefaults) {
  EXPECT_EQ(*settings_from_json(json::object()), default_settings());
  EXPECT_EQ(*settings_from_json(json::array()), default_settings());
}

TEST(SettingsRead, AcceptedValues) {
  auto s = *settings_from_json(json::parse(R"({
    "bridgeLang": "es", "otherLang": "de", "unknown": {"x": [1, null]},
    "barPosition": null, "captionFree": [-10, -20, 5, 30], "barScale": 2,
    "originalBedLevel": 1e39, "voices": [{"id": "a", "name": "b"}],
    "monitor": {"volume": 1}, "cameraDelay": {}, "notifications": [{}, {"at": -5}]
  })"));
  // The input names only bridgeLang; its value lands in targetLang. The unknown member beside it
  // is skipped without an error.
  EXPECT_EQ(s.targetLang, "es");
  EXPECT_EQ(s.otherLang, "de");
  EXPECT_FALSE(s.barPosition.has_value());
  ASSERT_TRUE(s.captionFree.has_value());
  // The first two numbers may be negative, the last two are unsigned: -5 in third place is an
  // error in the table above.
  EXPECT_EQ(*s.captionFree, (Rect{-10, -20, 5, 30}));
  EXPECT_EQ(s.barScale, 2.0f);
  // 1e39 fits a double but is beyond the largest float, about 3.4e38, so narrowing gives infinity
  // instead of an error.
  EXPECT_TRUE(std::isinf(s.originalBedLevel) && s.originalBedLevel > 0);
  ASSERT_EQ(s.voices.size(), 1u);
  // An entry needs id and name, as the "missing field" row shows, but kind has a default.
  EXPECT_EQ(s.voices[0].kind, "generic");
  // A partly given struct keeps the defaults of its other members; only volume comes from the
  // input, as an integer read into a float.
  EXPECT_EQ(s.monitor, (MonitorSettings{false, 1.0f, "both"}));
  EXPECT_EQ(s.cameraDelay, (CameraDelay{true, true, 1500}));
  ASSERT_EQ(s.notifications.size(), 2u);
  EXPECT_EQ(s.notifications[0], AppNotification{});
  EXPECT_EQ(s.notifications[1].at, -5);
}

// In array form the position alone decides the field: three elements fill the first three fields
// and the rest keep their defaults.
TEST(SettingsRead, ArrayFormFollowsDeclarationOrder) {
  auto s = *settings_from_json(json::parse(R"(["wss://x", "tok", "sess"])"));
  EXPECT_EQ(s.serverUrl, "wss://x");
  EXPECT_EQ(s.token, "tok");
  EXPECT_EQ(s.sessionId, "sess");
  EXPECT_EQ(s.myLang, "");

  // Elements 53 and 54 are otherLang and otherLangs; the rest come from the view form.
  const ojson view = settings_to_view(default_settings());
  json full = json::array();
  // This relies on the view keeping declaration order; with sorted keys the values would land in
  // the wrong slots.
  for (const auto& [k, v] : view.items()) {
    // The view leaves otherLang out, so its value is put in just before otherLangs to keep the
    // later element in place.
    if (k == "otherLangs") full.push_back("fr");  // otherLang slot
    full.push_back(to_sorted(v));
  }
  // 53 members of the view plus the inserted otherLang. This is the longest array accepted; one
  // more element is refused below.
  ASSERT_EQ(full.size(), 54u);
  auto r = settings_from_json(full);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->otherLang, "fr");
  full.push_back(1);
  EXPECT_EQ(settings_from_json(full).error(), "invalid length 55, expected fewer elements in array");
}

// The key is ignored, not refused: the read succeeds and the flag stays false.
TEST(SettingsRead, FirstTestNeverComesFromInput) {
  EXPECT_FALSE(settings_from_json(json::parse(R"({"firstTest": true})"))->firstTest);
}

TEST(SettingsWrite, ViewFormKeepsDeclarationOrderAndShortFloats) {
  Settings s = default_settings();
  s.otherLang = "de";
  s.firstTest = true;
  s.notifications.push_back({"n1", "k", 1, false, {{"b", "2"}, {"a", "1"}}});
  std::string text = write_settings_json(s);
  // rfind with start 0 can only match at the very beginning, so this tests for a prefix.
  EXPECT_EQ(text.rfind(R"({"serverUrl":)", 0), 0u);
  // 0.6 is the shortest text that gives the same float back; the stored form writes the same
  // volume with all the digits of its double.
  EXPECT_NE(text.find(R"("monitor":{"enabled":false,"volume":0.6,"ear":"both"})"), std::string::npos);
  EXPECT_NE(text.find(R"("barScale":1.0)"), std::string::npos);
  // The pairs were added as b, a and come out sorted by key.
  EXPECT_NE(text.find(R"("params":{"a":"1","b":"2"})"), std::string::npos);
  EXPECT_NE(text.find(R"("barPosition":null)"), std::string::npos);
  // The closing quote in the search text keeps it from matching otherLangs, which is written.
  EXPECT_EQ(text.find("otherLang\""), std::string::npos);
  EXPECT_EQ(text.find("firstTest"), std::string::npos);
  auto keys = settings_to_view(s);
  EXPECT_EQ(keys.size(), 53u);
  // firstTest does not change what is written.
  Settings t = s;
  t.firstTest = false;
  EXPECT_EQ(write_settings_json(t), text);
}

TEST(SettingsWrite, StoredFormIsByteOrderedAndWidened) {
  json v = settings_to_value(default_settings());
  EXPECT_EQ(v.begin().key(), "account");
  // 0.6f is not exactly 0.6; widened to double it shows the float's real value to double
  // precision.
  EXPECT_EQ(v["monitor"]["volume"].dump(), "0.6000000238418579");
  Settings s = default_settings();
  s.barScale = std::numeric_limits<float>::infinity();
  // JSON has no infinity, so both writers put null in its place, already in the value and not only
  // when it is dumped.
  EXPECT_TRUE(settings_to_value(s)["barScale"].is_null());
  EXPECT_TRUE(settings_to_view(s)["barScale"].is_null());
}

TEST(SettingsWrite, BothFormsReadBackBitForBit) {
  // firstTest has to stay at its default here: it is neither written nor read, so a true would be
  // lost and the comparison would fail.
  Settings s = default_settings();
  s.barScale = 1.1f;
  s.originalBedLevel = 0.3f;
  // More digits than a float holds. The literal is rounded here, and that rounded value is what
  // must come back.
  s.monitor.volume = 0.123456789f;
  s.barPoint = Point{-3, 7};
  s.captionFree = Rect{1, 2, 3, 4};
  s.voices.push_back({"v", "Voz", "clone"});
  s.notifications.push_back({"id", "kind", -9, true, {{"x", "y"}}});
  auto a = settings_from_json(json::parse(write_settings_json(s)));
  // Goes through dump and parse so that the number text is tested too, not just the values in
  // memory.
  auto b = settings_from_json(json::parse(settings_to_value(s).dump()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, s);
  EXPECT_EQ(*b, s);
  EXPECT_EQ(*settings_from_json(settings_to_value(default_settings())), default_settings());
}

}  // namespace
}  // namespace velmora
