// Argument decoding of the settings commands and the shared reading helpers.
#include "storage/settings/commands.hpp"

#include "base/common/json_read.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

using test::ScopedEnv;

// Runs the settings commands by name, with JSON text as arguments, the way a caller of the command
// table would. The fixture gives each test a temporary data folder, a fresh Runtime and a
// name-to-entry table; call parses the text and passes it to the entry's run. The tests then look
// at the returned value or error, and at what reached the app, the runtime state and the store
// file. The JsonRead tests need none of this and call the reading helpers directly.
class Commands : public ::testing::Test {
 protected:
  // Members are built before SetUp runs, so XDG_DATA_HOME already names the temporary folder when
  // the store path is asked for.
  void SetUp() override {
    JsonStoreFile::close(settings_store_path());
    app.states().manage<Runtime>(make_runtime_state());
    for (auto& c : settings_commands()) table.emplace(c.name, c);
  }
  // Runs while the members still exist, so the store is closed before the variable is restored and
  // the folder goes away.
  void TearDown() override { JsonStoreFile::close(settings_store_path()); }
  // An unknown name makes at throw and malformed text makes parse throw; only what run reports
  // arrives as the error text.
  std::expected<ojson, std::string> call(const std::string& name, const char* args) {
    return table.at(name).run(app, json::parse(args));
  }
  // Must stay declared before data, whose initializer takes its path from here.
  test::TempDir dir;
  ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  test::RecordingApp app;
  std::map<std::string, CommandEntry> table;
};

TEST_F(Commands, ArgumentErrorsStopBeforeTheBody) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"save_settings", "{}",
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save_settings", R"({"settings":{"gateMs":"x"}})",
       "invalid args `settings` for command `save_settings`: invalid type: string \"x\", expected u32"},
      {"save_settings", R"({"settings":null})",
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct Settings"},
      {"save_settings_patch", "{}",
       "invalid args `patch` for command `save_settings_patch`: command save_settings_patch missing required key "
       "patch"},
      {"notifications_update", R"({"op":5})",
       "invalid args `op` for command `notifications_update`: invalid type: integer `5`, expected a string"},
      {"notifications_update", R"({"op":"push","item":{"at":"x"}})",
       "invalid args `item` for command `notifications_update`: invalid type: string \"x\", expected i64"},
      {"set_runtime", R"({"runtime":{"signedIn":1}})",
       "invalid args `runtime` for command `set_runtime`: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.cmd << " " << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  // Checked once after the loop: no refused call, whichever command it named, may have sent an
  // event, created the store file or changed signedIn.
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(std::filesystem::exists(settings_store_path()));
  EXPECT_EQ(get_runtime(app)["signedIn"], false);
}

TEST_F(Commands, BodiesRunWithDecodedArguments) {
  auto r = call("notifications_update", R"({"op":"push","item":{"id":"a","kind":"k","at":1},"id":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 1u);
  // Here the arguments decode, since item may be absent; the refusal comes from the body and so
  // has no "invalid args" prefix.
  EXPECT_EQ(call("notifications_update", R"({"op":"push"})").error(), "push without item");
  ASSERT_TRUE(call("set_runtime", R"({"runtime":{"token":"t","signedIn":true}})"));
  EXPECT_EQ((*call("get_runtime", "{}"))["token"], "t");
  EXPECT_EQ((*call("save_settings_patch", R"({"patch":{"barAccent":"pink"}})"))["barAccent"], "pink");
  EXPECT_EQ((*call("get_settings", "{}"))["barAccent"], "pink");
}

TEST(JsonRead, FindDuplicateKey) {
  // Works on the raw text because a parsed object holds each key once. The answer is the bare key,
  // not its path, and keys are compared only within one object.
  EXPECT_EQ(jr::find_duplicate_key(R"({"runtime":{"token":"a","token":"b"}})"), "token");
  EXPECT_EQ(jr::find_duplicate_key(R"({"a":{"x":1},"b":{"x":2}})"), std::nullopt);
  EXPECT_EQ(jr::find_duplicate_key(R"([{"a":1},{"a":2}])"), std::nullopt);
  EXPECT_EQ(jr::find_duplicate_key("{not json"), std::nullopt);
}

TEST(JsonRead, IntegerRangesAndFloats) {
  EXPECT_EQ(*jr::read_u8(json(255)), 255);
  EXPECT_EQ(jr::read_i32(json(2147483648LL)).error(), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(jr::read_u64(json::parse("18446744073709551615")).value(), UINT64_MAX);
  // 1e3 is a whole number, but its notation makes the parser store a float, and the integer
  // readers refuse floats.
  EXPECT_EQ(jr::read_i64(json::parse("1e3")).error(), "invalid type: floating point `1000.0`, expected i64");
  EXPECT_EQ(*jr::read_f32(json(3)), 3.0f);
}

}  // namespace
}  // namespace velmora
