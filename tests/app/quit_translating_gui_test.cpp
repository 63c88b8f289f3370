// A quit while translating: the application runs with translation switched on at
// start against the loopback translation server (both lanes connected, the
// server's voice playing), then gets SIGTERM. The run must come down in order
// and the process end with status 0, no crash report and no device left.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>

#include "support/app/app_process.hpp"
#include "support/services.hpp"
#include "support/tempdir.hpp"
#include "support/loopback/translation_server.hpp"

using namespace velmora::test;
using nlohmann::json;

namespace {

// Every device the set-up creates is there (the speaker and its loopback come last).
bool own_devices_complete() {
  std::istringstream modules(run_capture("pactl list short modules 2>/dev/null"));
  for (std::string line; std::getline(modules, line);)
    if (line.find("module-loopback") != std::string::npos && line.find("velmora_speaker") != std::string::npos)
      return true;
  return false;
}

std::atomic<int> g_spoken{0};  // voice frames the server sent

// The server speaks without pause until the client says goodbye or goes.
void speak_until_bye(ServerConnection& c) {
  c.read_hello();
  c.send_json({{"type", "ready"}});
  std::vector<std::int16_t> pcm(320, 3000);
  for (;;) {
    if (!c.send_pcm(pcm)) return;
    ++g_spoken;
    auto m = c.read(std::chrono::milliseconds(20));
    if (!m) continue;
    if (m->closed()) return;
    if (m->is_text() && m->json().value("type", "") == "bye") {
      c.send_json({{"type", "bye"}});
      c.close();
      return;
    }
  }
}

TEST(QuitWhileTranslating, SigtermBringsTheRunDownAndExitsCleanly) {
  VELMORA_REQUIRE_DISPLAY();
  VELMORA_REQUIRE_PULSE();
  FakeTranslationServer server;
  server.on_connection(speak_until_bye);
  // A quit can find the run at different points of its work: several rounds.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir home;
    std::filesystem::create_directories(app_data_dir(home));
    std::ofstream(app_data_dir(home) / "settings.json")
        << json{{"settings", {{"serverUrl", server.url()}, {"autostart", true}}}}.dump();
    const int before = server.connections();
    const int spoken = g_spoken.load();

    // Signed out, the sign-in window would stop the run: the phase is forced to "ready".
    AppProcess app(home.path(), {}, {{"VT_FORCE_PHASE", "ready"}});
    ASSERT_GT(app.pid(), 0);
    // Both lanes connected and the server's voice is flowing to the client.
    ASSERT_TRUE(eventually([&] { return server.connections() >= before + 2; })) << read_text(app_log_path(home));
    // The set-up's devices are all there (a quit during their creation is another matter).
    ASSERT_TRUE(eventually([&] { return own_devices_complete(); })) << read_text(app_log_path(home));
    // Two seconds of translated voice on each lane.
    ASSERT_TRUE(eventually([&] { return g_spoken.load() >= spoken + 200; })) << read_text(app_log_path(home));

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0) << app.output();
    std::string log = read_text(app_log_path(home));
    EXPECT_NE(log.find("SIGTERM: removing the virtual mic and quitting"), std::string::npos) << log;
    EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
    EXPECT_EQ(app.output().find("PANIC"), std::string::npos) << app.output();
    EXPECT_EQ(app.output().find("ERROR: AddressSanitizer"), std::string::npos) << app.output();
    EXPECT_FALSE(own_devices_present()) << log;
  }
}

}  // namespace
