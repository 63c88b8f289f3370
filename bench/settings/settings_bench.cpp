// The settings round trip every command pays: read the stored value, normalise,
// write it back; the whole load + normalise + save through the store file; a
// plain load; and a save under the settings lock.
#include "storage/settings/normalize.hpp"
#include "storage/settings/store.hpp"

#include "support/tempdir.hpp"

#include <benchmark/benchmark.h>

namespace velmora {
namespace {

Settings busy_settings() {
  Settings s = default_settings();
  for (int i = 0; i < 8; ++i) s.voices.push_back({"voice-" + std::to_string(i), "Voz " + std::to_string(i), "clone"});
  for (int i = 0; i < 50; ++i)
    s.notifications.push_back({"n" + std::to_string(i),
                               "meeting",
                               1700000000000 + i,
                               i % 2 == 0,
                               {{"title", "Reunião semanal"}, {"room", "abc"}}});
  s.otherLangs = {"fr", "de", "es"};
  s.barPoint = Point{640, 12};
  return s;
}

void BM_ReadNormaliseWrite(benchmark::State& state) {
  json stored = settings_to_value(busy_settings());
  for (auto _ : state) {
    auto s = settings_from_json(stored);
    Settings n = normalize_settings(std::move(*s));
    json out = settings_to_value(n);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadNormaliseWrite);

void BM_ViewText(benchmark::State& state) {
  Settings s = normalize_settings(busy_settings());
  for (auto _ : state) benchmark::DoNotOptimize(write_settings_json(s));
}
BENCHMARK(BM_ViewText);

void BM_LoadNormaliseSaveFile(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedEnv env("XDG_DATA_HOME", dir.path().c_str());
  store_settings(busy_settings());
  for (auto _ : state) {
    Settings s = load_settings();
    s.barAccent = s.barAccent == "blue" ? "green" : "blue";
    benchmark::DoNotOptimize(store_settings(s));
  }
  JsonStoreFile::close(settings_store_path());
}
BENCHMARK(BM_LoadNormaliseSaveFile)->Unit(benchmark::kMicrosecond);

// What `get_settings` and every plain load pay: the store looks whether another
// instance saved the file since (one stat), then decodes and normalises.
void BM_LoadFile(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedEnv env("XDG_DATA_HOME", dir.path().c_str());
  store_settings(busy_settings());
  for (auto _ : state) benchmark::DoNotOptimize(load_settings());
  JsonStoreFile::close(settings_store_path());
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMicrosecond);

// A save under the settings lock, as the commands make it: the process's lock,
// the file's lock, the load, the atomic write.
void BM_LockedLoadSave(benchmark::State& state) {
  test::TempDir dir;
  test::ScopedEnv env("XDG_DATA_HOME", dir.path().c_str());
  store_settings(busy_settings());
  for (auto _ : state) {
    SettingsHold held;
    Settings s = load_settings();
    s.barAccent = s.barAccent == "blue" ? "green" : "blue";
    benchmark::DoNotOptimize(store_settings(s));
  }
  JsonStoreFile::close(settings_store_path());
}
BENCHMARK(BM_LockedLoadSave)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
