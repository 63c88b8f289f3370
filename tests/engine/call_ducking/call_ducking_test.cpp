/*
 * Exercises the requests that start and stop the ducking worker, and the recovery of volumes left
 * lowered in the settings file. The worker is steered by three process-wide values, duck_stop,
 * duck_busy and duck_generation, which outlive a test; the worker tests therefore wait for it to
 * be idle and set the flags they depend on. The recovery tests plant a settings file in a
 * temporary home, run the restore, and look at the file or the log record it leaves.
 */
#include "engine/call_ducking/call_ducking.hpp"

#include "base/common/files.hpp"
#include "base/common/paths.hpp"
#include "base/log/log.hpp"
#include "storage/settings/json_store.hpp"
#include "storage/settings/store.hpp"
#include "support/app/recording_app.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <thread>

using namespace velmora;
using namespace velmora::call_ducking;

namespace {

// Waits at most 400 times 5 ms, about two seconds, and returns even if the worker is still busy,
// so a caller that needs it idle has to check the flag itself.
void wait_idle() {
  for (int i = 0; i < 400 && duck_busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// A key counts when it has at most 300 characters and isn't blank; the wide space U+3000 is blank
// too. Any other key acts like no key: the generation stays as it was and, as the callback says
// the engine isn't ducking, the worker is told to stop.
TEST(SetCallDuck, KeysThatCount) {
  wait_idle();
  struct Case {
    std::optional<std::string> key;
    bool usable;
  };
  const Case cases[] = {
      {std::string(300, 'k'), true},  {std::string(301, 'k'), false}, {std::string(" \t "), false},
      {std::string("\u3000"), false}, {std::nullopt, false},          {std::string("zoom"), true},
  };
  for (const auto& c : cases) {
    // Lowered again for each case, since an unusable key before it leaves the flag raised.
    duck_stop = false;
    const uint64_t g = duck_generation.load();
    EXPECT_EQ(set_call_duck(c.key, [] { return false; }), nullptr);
    EXPECT_EQ(duck_generation.load(), g + (c.usable ? 1 : 0));
    EXPECT_EQ(duck_stop.load(), !c.usable);
    wait_idle();
  }
}

TEST(SetCallDuck, NullWhileTheEngineDucksChangesNothing) {
  wait_idle();
  duck_stop = false;
  // The callback answers that the engine is ducking, and that alone keeps the missing key from
  // raising the stop flag.
  set_call_duck(std::nullopt, [] { return true; });
  EXPECT_FALSE(duck_stop.load());
}

TEST(SetCallDuck, NullWithoutARunningEngineStopsTheWorker) {
  // The application's engine slot is asked; with no engine there is nothing to duck.
  wait_idle();
  test::RecordingApp app;
  duck_stop = false;
  EXPECT_EQ(set_call_duck(app, std::nullopt), nullptr);
  EXPECT_TRUE(duck_stop.load());
  // A usable key on the same app has to undo the stop just requested.
  EXPECT_EQ(set_call_duck(app, std::string("zoom")), nullptr);
  EXPECT_FALSE(duck_stop.load());
  wait_idle();
}

TEST(SetCallDuck, RequestAfterStopClearsItAndClaimsAWorker) {
  wait_idle();
  // Leaves the stop flag raised. The next request must lower it, or its worker would be told to
  // end straight away.
  stop_duck_worker_and_wait();
  EXPECT_TRUE(duck_stop.load());
  set_call_duck(std::string("meet"), nullptr);
  EXPECT_FALSE(duck_stop.load());
  wait_idle();
  EXPECT_FALSE(duck_busy.load());
}

TEST(DuckWorker, PassesWhileRequestsArrive) {
  wait_idle();
  duck_stop = false;
  duck_busy = true;  // this test plays the worker that holds the claim
  // Stands for the request this worker was started for; g is read after it, so the difference
  // below counts just the two later ones.
  duck_generation.fetch_add(1);
  // Two requests arrive during the pass: they find the claim taken and start nothing.
  const uint64_t g = duck_generation.load();
  std::optional<std::string> key = std::string("zoom");
  set_call_duck(key, nullptr);
  set_call_duck(key, nullptr);
  EXPECT_EQ(duck_generation.load(), g + 2);
  // Both came before the pass read the counter: the pass sees no newer
  // request and the worker ends, giving the claim back.
  EXPECT_FALSE(duck_worker_should_continue());
  EXPECT_FALSE(duck_busy.load());
  // A stop request ends the worker even when a new request was counted.
  duck_busy = true;
  // The claim was given back by the call above, so it is taken again by hand before the stop is
  // tried.
  duck_stop = true;
  EXPECT_FALSE(duck_worker_should_continue());
}

// An entry is either an object with "key" and a numeric "level", where extra members are ignored,
// or an array of exactly two values. The outer value must be an array, so a lone object gives an
// empty list.
TEST(DuckRestoreList, Decoding) {
  auto l = decode_duck_restore(json::parse(R"([{"key":"a","level":0.3,"x":1},["b",0.2]])"));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].key, "b");
  EXPECT_FLOAT_EQ(l[1].level, 0.2f);
  EXPECT_TRUE(decode_duck_restore(json::parse(R"([{"key":"a"}])")).empty());
  EXPECT_TRUE(decode_duck_restore(json::parse(R"([["a",0.2,1]])")).empty());
  EXPECT_TRUE(decode_duck_restore(json::parse(R"([{"key":"a","level":"x"}])")).empty());
  EXPECT_TRUE(decode_duck_restore(json::parse(R"({"key":"a","level":0.1})")).empty());
}

TEST(RestoreDuckedVolumes, ConsumesTheKeyWhenAnEntryPasses) {
  test::TempDir home;
  test::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  struct Case {
    const char* stored;
    bool consumed;
  };
  const Case cases[] = {
      {R"([{"key":"a","level":0.3},{"key":"","level":0.5},{"key":"b","level":1.5}])", true},
      {R"([["a",0.2]])", true},
      {R"([{"key":"a","level":1},{"key":"b","level":-0.0}])", true},
      {R"([{"key":"a"}])", false},
      {R"({"key":"a","level":0.2})", false},
  };
  for (const auto& c : cases) {
    // Closed before the file is replaced, so the restore reads the planted text and not values
    // held by an open store. It is closed again afterwards, before the file is read back.
    JsonStoreFile::close(settings_store_path());
    json file = {{"duckRestore", json::parse(c.stored)}, {"other", 1}};
    ASSERT_TRUE(write_file_atomic(settings_store_path(), file.dump()));
    restore_ducked_volumes();
    JsonStoreFile::close(settings_store_path());
    auto after = json::parse(*read_file(settings_store_path()));
    EXPECT_EQ(after.contains("duckRestore"), !c.consumed) << c.stored;
    // Removing the key must leave unrelated settings in place.
    EXPECT_EQ(after["other"], 1);
  }
}

TEST(RestoreDuckedVolumes, RecordCountsTheRetainedEntries) {
  test::TempDir home;
  test::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  // Puts the logger's name before the message, so the comparison covers both.
  ring->set_pattern("%n|%v");
  auto lg = module_logger("app_volume");
  // The logger outlives this test, which is why the sink is taken off again at the end.
  lg->sinks().push_back(ring);
  struct Case {
    const char* stored;
    const char* record;
  };
  // Two programs are reported out of three entries: the empty key is dropped, while level 0 is
  // valid and counts.
  const Case cases[] = {
      {R"([{"key":"a","level":0.3},{"key":"","level":0.5},{"key":"b","level":0}])",
       "velmora_translate_lib::app_volume|[duck] volume da videochamada devolvido após uma saída inesperada (2 "
       "programa(s))"},
      {R"([{"key":"a"}])", nullptr},
  };
  for (const auto& c : cases) {
    JsonStoreFile::close(settings_store_path());
    ASSERT_TRUE(write_file_atomic(settings_store_path(), json{{"duckRestore", json::parse(c.stored)}}.dump()));
    // The ring keeps lines from earlier cases, so only the growth in its count shows whether this
    // restore logged something.
    const size_t before = ring->last_formatted().size();
    restore_ducked_volumes();
    const auto lines = ring->last_formatted();
    if (!c.record) {
      EXPECT_EQ(lines.size(), before) << c.stored;
      continue;
    }
    ASSERT_EQ(lines.size(), before + 1) << c.stored;
    // Cuts the line ending the formatter adds, whichever form the platform uses.
    EXPECT_EQ(lines.back().substr(0, lines.back().find_last_not_of("\r\n") + 1), c.record);
  }
  lg->sinks().pop_back();
  JsonStoreFile::close(settings_store_path());
}
