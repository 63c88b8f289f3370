#pragma once
// A test application with the engine registered, its settings in a private data
// folder and an audio thread stand-in that reports as told.
#include "engine/internal.hpp"
#include "base/runtime/flag.hpp"
#include "storage/settings/store.hpp"
#include "support/eventually.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmora::engine::test {

using namespace std::chrono_literals;
using velmora::test::eventually;

struct AudioScript {
  std::optional<audio::AudioStartError> fail;  // report this failure
  bool silent = false;                         // end without a report
  runtime::FlagPtr linger;                     // after being told to end, stays until this flag is set
  std::function<void(audio::AudioThreadConfig&)> on_start;
  runtime::FlagPtr hold;  // a device open that hangs until this flag is set
};

inline AudioThreadBody scripted_audio(std::shared_ptr<AudioScript> script) {
  return [script](audio::AudioThreadConfig config, audio::StopReceiver stop, audio::StartReportSender report) {
    if (auto hold = script->hold) hold->wait();
    if (script->silent) return;
    if (script->fail) {
      report.send(std::unexpected(*script->fail));
      return;
    }
    if (script->on_start) script->on_start(config);
    report.send({});
    while (stop.recv_blocking()) {}
    if (auto linger = script->linger) linger->wait();
  };
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    script = std::make_shared<AudioScript>();
    EngineLinks links;
    links.audio_thread = scripted_audio(script);
    links.host.default_device_names = [] { return std::make_pair(std::string("Mic A"), std::string("Out B")); };
    set_engine_links(links);
    register_engine(app);
    Settings s = default_settings();
    s.serverUrl = "ws://127.0.0.1:9/ws";
    ASSERT_TRUE(store_settings(s).has_value());
    slot = engine_slot(app);
  }
  void TearDown() override {
    // A derived fixture's set-up that failed before this one's ran (a sound
    // server that did not come up) leaves nothing of the engine to stop: the
    // failure it reported stands, and the program goes on to its next test.
    if (!script || !slot) {
      set_engine_links({});
      return;
    }
    if (auto linger = script->linger) linger->set();  // a test that failed before letting it go
    stop_engine(app);
    // Nothing of a run may outlive the test's application handle.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (slot->late_stops.load() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(slot->late_stops.load(), 0);
    set_engine_links({});
  }

  Settings stored() { return load_settings(); }
  void store(const Settings& s) { ASSERT_TRUE(store_settings(s).has_value()); }

  std::string status() {
    std::lock_guard lock(slot->status_mu);
    return status_code_name(slot->status);
  }
  // Waits (bounded) until the slot's status is the given one.
  bool wait_status(const std::string& want, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (status() == want) return true;
      std::this_thread::sleep_for(2ms);
    }
    return status() == want;
  }
  std::vector<std::string> state_statuses() {
    std::vector<std::string> out;
    for (auto& e : app.events_named("vt://state")) out.push_back(e.payload["status"].get<std::string>());
    return out;
  }

  velmora::test::TempDir dir;
  velmora::test::ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
  velmora::test::ScopedEnv no_force{"VT_FORCE_ENV", nullptr};
  velmora::test::ScopedEnv no_server{"VT_SERVER_URL", nullptr};
  velmora::test::RecordingApp app;
  std::shared_ptr<AudioScript> script;
  SlotRef slot;
};

}  // namespace velmora::engine::test
