// What the view pacer costs the event task per message when a server floods
// a lane within one frame: live lines whose shape alternates (so they cannot
// replace each other), a status now and then, sentences and log lines, then
// the frame's delivery. Figures in bench/engine/FIGURES.md.
#include "engine/view_pacer.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::engine;

namespace {

// The messages of a flood, made once: building them is not the pacer's cost.
std::vector<std::pair<std::string, json>> flood(int n) {
  std::vector<std::pair<std::string, json>> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    json m = {{"type", "partial"}, {"text", "p" + std::to_string(i)}};
    if (i % 2) m["speaker"] = "s";
    if (i % 40 == 39) m = {{"type", "status"}, {"engine", "mt"}, {"state", "ready"}, {"n", i}};
    else if (i % 7 == 3) m = {{"type", "sentence"}, {"seq", i}};
    out.emplace_back(i % 3 ? "out" : "in", std::move(m));
  }
  return out;
}

// All the messages within one frame, then its delivery.
void BM_FloodWithinAFrame(benchmark::State& state) {
  const auto messages = flood(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ViewPacer pacer;
    const auto t0 = ViewPacer::Clock::now();
    (void)pacer.take(t0);  // a delivery just went: everything below waits for the frame
    for (const auto& [lane, m] : messages) {
      pacer.add_event(lane, m);
      if (m["type"] == "sentence") pacer.add_log("[engine] line");
    }
    benchmark::DoNotOptimize(pacer.take(t0 + kViewFrame));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FloodWithinAFrame)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

// One lane's live lines alone, their shape alternating, with a status in each
// burst of 40: every message past the lane's bound leaves one out.
void BM_ChangingShapesOnOneLane(benchmark::State& state) {
  std::vector<json> messages;
  for (int i = 0; i < state.range(0); ++i) {
    json m = {{"type", "partial"}, {"text", "p" + std::to_string(i)}};
    if (i % 2) m["speaker"] = "s";
    if (i % 40 == 20) m = {{"type", "status"}, {"engine", "mt"}, {"state", "ready"}, {"n", i}};
    messages.push_back(std::move(m));
  }
  for (auto _ : state) {
    ViewPacer pacer;
    const auto t0 = ViewPacer::Clock::now();
    (void)pacer.take(t0);
    for (const auto& m : messages) pacer.add_event("out", m);
    benchmark::DoNotOptimize(pacer.take(t0 + kViewFrame));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChangingShapesOnOneLane)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
