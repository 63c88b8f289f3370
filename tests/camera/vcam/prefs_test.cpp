// vcam.json: what reading accepts and refuses, and the exact text written.
#include "base/common/json.hpp"
#include "support/tempdir.hpp"
#include "camera/vcam/prefs.hpp"

#include "base/common/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmora::vcam {
namespace {

using velmora::test::TempDir;

// One input text and the result decoding must give; the name identifies the case in a failure
// message, since the cases share one loop.
struct DecodeCase {
  const char* name;
  const char* text;
  std::optional<Prefs> expected;  // none: the text does not decode
};

// Two shapes decode: an object with any subset of the keys, or an array holding enabled, source
// and cameraId in that order, where missing trailing elements take their defaults. A known key
// given twice refuses the whole text, even when both values agree, while an unknown key may repeat
// and hold anything, including a nested "source" of the wrong type.
TEST(DecodeVcamPrefs, AcceptedAndRefusedTexts) {
  // Disabled, the webcam as source and no camera id; the encoding test below pins these values.
  const Prefs defaults;
  const DecodeCase cases[] = {
      {"object, all keys", R"({"enabled": true, "source": "own_avatar", "cameraId": "usb-2"})",
       Prefs{true, Source::OwnAvatar, "usb-2"}},
      {"object, one key", R"({"enabled": true})", Prefs{true, Source::Camera, std::nullopt}},
      {"empty object", "{}", defaults},
      {"cameraId null", R"({"cameraId": null})", defaults},
      {"empty camera id kept", R"({"cameraId": ""})", Prefs{false, Source::Camera, ""}},
      {"source as one-key object", R"({"source": {"bank_avatar": null}})", Prefs{false, Source::BankAvatar, {}}},
      {"unknown keys skipped whatever they hold",
       R"({"zoom": [1, {"a": 1, "a": 2}], "enabled": true, "zoom": "x", "other": {"source": 5}})",
       Prefs{true, Source::Camera, {}}},
      {"array, full", R"([true, "bank_avatar", "cam"])", Prefs{true, Source::BankAvatar, "cam"}},
      {"array, source as object", R"([false, {"own_avatar": null}])", Prefs{false, Source::OwnAvatar, {}}},
      {"array, missing trailing elements", "[true]", Prefs{true, Source::Camera, {}}},
      {"empty array", "[]", defaults},
      {"white space around", " \n {\"enabled\": true} \n", Prefs{true, Source::Camera, {}}},

      {"array with an extra element", R"([true, "camera", null, 1])", std::nullopt},
      {"known key twice", R"({"enabled": true, "enabled": false})", std::nullopt},
      {"source twice", R"({"source": "camera", "source": "camera"})", std::nullopt},
      {"source object with the key twice", R"({"source": {"camera": null, "camera": null}})", std::nullopt},
      {"source object with two keys", R"({"source": {"camera": null, "own_avatar": null}})", std::nullopt},
      {"source object with a value", R"({"source": {"camera": 1}})", std::nullopt},
      {"source empty object", R"({"source": {}})", std::nullopt},
      {"unknown source", R"({"source": "avatar"})", std::nullopt},
      {"unknown source in object form", R"({"source": {"avatar": null}})", std::nullopt},
      {"enabled as a string", R"({"enabled": "true"})", std::nullopt},
      {"enabled as a number", R"({"enabled": 1})", std::nullopt},
      {"enabled null", R"({"enabled": null})", std::nullopt},
      {"cameraId as a number", R"({"cameraId": 5})", std::nullopt},
      {"array element of the wrong type", R"(["yes"])", std::nullopt},
      {"text after the object", R"({"enabled": true} x)", std::nullopt},
      {"a second object after the first", R"({} {})", std::nullopt},
      {"syntax error", R"({"enabled": true,})", std::nullopt},
      {"empty text", "", std::nullopt},
      {"a string", R"("camera")", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_vcam_prefs(c.text);
    if (c.expected) {
      // Stops the test here on failure, because the next line dereferences the result.
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(r.has_value()) << c.name;
    }
  }
}

// The text is compared byte for byte, so a change of indentation, key order or ending fails here.
// An absent camera id is written as null rather than left out.
TEST(EncodeVcamPrefs, TwoSpaceIndentKeysInOrderNoFinalNewline) {
  EXPECT_EQ(encode_vcam_prefs(Prefs{}), "{\n  \"enabled\": false,\n  \"source\": \"camera\",\n  \"cameraId\": null\n}");
  // The id c"1 holds a quote, which must be escaped in the output.
  EXPECT_EQ(encode_vcam_prefs(Prefs{true, Source::OwnAvatar, "c\"1"}),
            "{\n  \"enabled\": true,\n  \"source\": \"own_avatar\",\n  \"cameraId\": \"c\\\"1\"\n}");
  // Encoding and then decoding must give back equal preferences, including a non-ASCII id and an
  // empty id, which must not turn into an absent one.
  for (const Prefs& p : {Prefs{}, Prefs{true, Source::BankAvatar, "usb-é"}, Prefs{false, Source::OwnAvatar, ""}})
    EXPECT_EQ(decode_vcam_prefs(encode_vcam_prefs(p)), p);
}

// Parsing an unknown name gives just an empty result, while the JSON reader gives an error text
// that lists the accepted names.
TEST(VcamSource, NamesBothWays) {
  EXPECT_EQ(parse_vcam_source("bank_avatar"), Source::BankAvatar);
  EXPECT_EQ(parse_vcam_source("avatar"), std::nullopt);
  EXPECT_EQ(vcam_source_name(Source::OwnAvatar), "own_avatar");
  auto err = read_vcam_source(json("avatar"));
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().find("`camera`, `own_avatar`, `bank_avatar`"), std::string::npos) << err.error();
}

// Loading returns plain preferences with no error, so a missing, unreadable or undecodable file
// looks the same to the caller as one holding the defaults.
TEST(LoadVcamPrefs, MissingOrBadFilesGiveTheDefaults) {
  TempDir dir;
  EXPECT_EQ(load_vcam_prefs(dir / "absent.json"), Prefs{});
  EXPECT_EQ(load_vcam_prefs(dir.path()), Prefs{});  // a folder cannot be read as a file
  // Both values are true, so getting the disabled defaults back shows that nothing is kept from a
  // refused file.
  ASSERT_TRUE(write_file_atomic(dir / "bad.json", R"({"enabled": true, "enabled": true})"));
  EXPECT_EQ(load_vcam_prefs(dir / "bad.json"), Prefs{});
  // The counterpart: a valid file must give something other than the defaults.
  ASSERT_TRUE(write_file_atomic(dir / "good.json", R"({"enabled": true})"));
  EXPECT_EQ(load_vcam_prefs(dir / "good.json"), (Prefs{true, Source::Camera, {}}));
}

TEST(SaveVcamPrefs, WritesTheFileInAFolderItCreates) {
  TempDir dir;
  // Neither "config" nor the folder below it exists yet, so saving has to create both levels.
  const auto path = dir / "config" / "com.velmora.desktop" / "vcam.json";
  save_vcam_prefs_to(path, Prefs{true, Source::BankAvatar, std::nullopt});
  auto text = read_file(path);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{\n  \"enabled\": true,\n  \"source\": \"bank_avatar\",\n  \"cameraId\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A path whose folder cannot be made is not reported.
  ASSERT_TRUE(write_file_atomic(dir / "plain", "x"));
  // "plain" is a regular file, so no folder can be made there. The save returns normally, and the
  // absent file is the evidence that nothing was written.
  save_vcam_prefs_to(dir / "plain" / "vcam.json", Prefs{});
  EXPECT_FALSE(std::filesystem::exists(dir / "plain" / "vcam.json"));
}

TEST(VcamPrefsPath, InTheConfigurationFolder) {
  TempDir dir;
  // Points the configuration folder at the temporary one, so the expected path does not depend on
  // the environment the tests run in.
  velmora::test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(vcam_prefs_path(), dir.path() / "com.velmora.desktop" / "vcam.json");
}

}  // namespace
}  // namespace velmora::vcam
