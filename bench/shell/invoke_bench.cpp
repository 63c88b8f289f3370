// Command round trip: a page invokes a native command and awaits its answer.
// Run under scripts/with-services (needs a display).
#include <benchmark/benchmark.h>

#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/shell.hpp"
#include "support/tempdir.hpp"

using namespace velmora;
using namespace velmora::shell;

namespace {

// Starts a shell with one loaded window for the benchmarks to share. The constructor returns early
// on failure, so `ok` turns true only after GTK, the window and the page load have all succeeded;
// check it before using `w`. `dir` is declared before `shell` so that the web view's data
// directory outlives the shell.
struct Fixture {
  test::TempDir dir;
  std::unique_ptr<Shell> shell;
  Window* w = nullptr;
  bool ok = false;
  Fixture() {
    AppConfig c;
    c.identifier = "com.velmora.desktop.bench";
    c.pages = embedded_files();
    c.webview_data_dir = (dir.path() / "webview").string();
    WindowConfig main{.label = "main", .url = "index.html", .title = "Main", .width = 300, .height = 200};
    c.windows = {main};
    shell = std::make_unique<Shell>(c);
    if (!shell->init_gtk()) return;
    shell->invoke_handler = [](Invocation&& inv) {
      if (inv.command == "echo") inv.reply->ok_json(inv.args);
      else if (inv.command == "bytes") inv.reply->ok_bytes(std::vector<unsigned char>(230400, 7));
      else return false;
      return true;
    };
    auto r = shell->create_window(main);
    if (!r) return;
    w = *r;
    ok = velmora::test::wait_loaded(*w);
  }
};

// Built on the first call and kept until exit, so both benchmarks use one window and its start-up
// stays outside the timings.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// `per` invocations per iteration, timed inside the page.
void run(benchmark::State& state, const std::string& call) {
  auto& f = fixture();
  if (!f.ok) {
    state.SkipWithError("no display");
    return;
  }
  const int per = 200;
  for (auto _ : state) {
    // Each call is awaited before the next, so round trips never overlap, and the cost of starting
    // the script falls outside the page's clock.
    auto r = velmora::test::run_js(*f.w, "const t0 = performance.now(); for (let i = 0; i < " + std::to_string(per) +
                                             "; i++) { await " + call + "; } return performance.now() - t0;");
    if (!r || !r->ok) {
      state.SkipWithError("script failed");
      return;
    }
    // Milliseconds for the batch become seconds per call: 50 ms gives 50 / 1000 / 200 = 0.00025 s,
    // shown as 250 µs.
    state.SetIterationTime(r->value.get<double>() / 1000.0 / per);
  }
  state.SetLabel("seconds per round trip");
}

void BM_InvokeJson(benchmark::State& s) { run(s, "__VELMORA__.invoke('echo', {a: 1, text: 'olá'})"); }
void BM_InvokeBinaryPreview(benchmark::State& s) { run(s, "__VELMORA__.invoke('bytes', {})"); }

BENCHMARK(BM_InvokeJson)->UseManualTime()->Iterations(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvokeBinaryPreview)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
