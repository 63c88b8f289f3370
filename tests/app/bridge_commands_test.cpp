// Every command the views' bridge module sends is in the application's command
// table. The names are read from the module's source, so a command renamed or
// added on one side only fails here rather than when a user presses the button
// that sends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/dispatcher.hpp"
#include "app/wiring.hpp"

namespace {

std::set<std::string> commands_the_bridge_sends(const std::filesystem::path& source) {
  std::ifstream in(source / "web/src/platform/bridge.ts");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // call<Answer>("name", ...) and binary("name"); an answer type holds no "(".
  static const std::regex sent(R"re(\b(?:call|binary)(?:<[^(]*>)?\(\s*"([a-z0-9_]+)")re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), sent); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(BridgeCommands, EveryCommandTheBridgeSendsIsInTheTable) {
  // The source folder as ctest names it, else the one this file was compiled from.
  const char* env = std::getenv("VELMORA_SOURCE_DIR");
  const std::filesystem::path source =
      env ? std::filesystem::path(env) : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  const auto names = commands_the_bridge_sends(source);
  // A reading that found few names (the module moved, or its way of calling
  // changed) must fail rather than pass on nothing.
  ASSERT_GT(names.size(), 90u);
  for (const char* known : {"get_settings", "calib_wav", "vcam_preview", "notifications_update", "quit_app"})
    EXPECT_TRUE(names.contains(known)) << known;

  // The table as the application builds it, every module wired.
  velmora::app::wire_application();
  const auto& table = velmora::app::command_table();
  for (const auto& name : names) EXPECT_NE(table.find(name), nullptr) << name;
}

}  // namespace
