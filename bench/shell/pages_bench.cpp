// The embedded front end: what each page costs in the executable (plain and
// Brotli-compressed bytes of the page and every file it loads, and the time to
// serve them all), and the first paint of each page in a real web view,
// measured from the moment its window is created and shown. Run the paint
// part under scripts/with-services (it needs a display).
#include <benchmark/benchmark.h>

#include "desktop/shell/embedded_pages.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/shell.hpp"
#include "support/tempdir.hpp"

#include <glib.h>

#include <regex>
#include <set>
#include <string>

using namespace velmora;
using namespace velmora::shell;

namespace {

struct PageInfo {
  const char* file;
  const char* label;
  double width, height;
};
constexpr PageInfo kPages[] = {
    {"index.html", "main", 190, 101}, {"login.html", "login", 420, 560},   {"settings.html", "settings", 780, 640},
    {"sala.html", "sala", 460, 640},  {"agenda.html", "agenda", 980, 680}, {"captions.html", "captions", 960, 170},
};

std::string text_of(const PageTable& t, const std::string& key) {
  auto p = t.serve(key);
  return p ? std::string(p->body.begin(), p->body.end()) : std::string();
}

// The page and every file it loads: scripts, preloads and style sheets named in
// the page, and what the style sheets name in url().
std::set<std::string> files_of(const PageTable& t, const std::string& page) {
  std::set<std::string> out{"/" + page};
  static const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  static const std::regex css_url(R"re(url\((/assets/[^)]+)\))re");
  const std::string html = text_of(t, page);
  for (std::sregex_iterator i(html.begin(), html.end(), ref), e; i != e; ++i) {
    std::string f = (*i)[1].str();
    if (!t.find(f)) continue;
    out.insert(f);
    if (f.ends_with(".css")) {
      const std::string css = text_of(t, f);
      for (std::sregex_iterator j(css.begin(), css.end(), css_url), e2; j != e2; ++j)
        if (t.find((*j)[1].str())) out.insert((*j)[1].str());
    }
  }
  return out;
}

void BM_PageTable(benchmark::State& state, const PageInfo& page) {
  PageTable t(embedded_files());
  auto files = files_of(t, page.file);
  double plain = 0, stored = 0;
  for (const auto& f : files) {
    plain += static_cast<double>(t.find(f)->plain_size);
    stored += static_cast<double>(t.find(f)->size);
  }
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(t.serve(f));
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["plain_KiB"] = plain / 1024;
  state.counters["brotli_KiB"] = stored / 1024;
  state.counters["ratio"] = stored / plain;
}

void BM_WholeTable(benchmark::State& state) {
  auto files = embedded_files();
  double plain = 0, stored = 0;
  for (const auto& f : files) {
    plain += static_cast<double>(f.plain_size);
    stored += static_cast<double>(f.size);
  }
  for (auto _ : state) {
    for (const auto& f : files) benchmark::DoNotOptimize(decompress(f));
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["plain_KiB"] = plain / 1024;
  state.counters["brotli_KiB"] = stored / 1024;
}

struct PaintFixture {
  test::TempDir dir;
  std::unique_ptr<Shell> shell;
  bool ok = false;
  PaintFixture() {
    AppConfig c;
    c.identifier = "com.velmora.desktop.bench";
    c.pages = embedded_files();
    c.webview_data_dir = (dir.path() / "webview").string();
    shell = std::make_unique<Shell>(c);
    if (!shell->init_gtk()) return;
    // A hidden window that stays: the application's windows share one web
    // process that lives as long as they do, so the measured windows find it
    // running, as a window shown by the application does.
    WindowConfig keeper{
        .label = "keeper", .url = "index.html", .title = "keeper", .width = 190, .height = 101, .visible = false};
    auto k = shell->create_window(keeper);
    ok = k && test::wait_loaded(**k);
  }
};

PaintFixture& paint_fixture() {
  static PaintFixture f;
  return f;
}

// Milliseconds from the window's creation (visible, page requested) to the
// page's first contentful paint, as the page's own paint timing reports it.
void BM_FirstPaint(benchmark::State& state, const PageInfo& page) {
  auto& f = paint_fixture();
  if (!f.ok) {
    state.SkipWithError("no display");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    WindowConfig cfg{.label = page.label + std::string("-") + std::to_string(n++),
                     .url = page.file,
                     .title = "bench",
                     .width = page.width,
                     .height = page.height};
    const double t0 = static_cast<double>(g_get_real_time()) / 1000.0;
    auto w = f.shell->create_window(cfg);
    if (!w) {
      state.SkipWithError("window not created");
      return;
    }
    double painted = 0;
    test::pump_until([&] {
      auto r = test::run_js(**w, R"(
        const p = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');
        const root = document.getElementById('root');
        return p && root && root.childElementCount > 0 ? performance.timeOrigin + p.startTime : 0;)");
      if (r && r->ok && r->value.is_number()) painted = r->value.get<double>();
      return painted > 0;
    });
    (*w)->destroy();
    test::pump_until([&] { return f.shell->window(cfg.label) == nullptr; });
    if (painted <= 0) {
      state.SkipWithError("the page never painted");
      return;
    }
    state.SetIterationTime((painted - t0) / 1000.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& p : kPages) {
    benchmark::RegisterBenchmark((std::string("PageTable/") + p.file).c_str(), [&p](benchmark::State& s) {
      BM_PageTable(s, p);
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("PageTable/all", BM_WholeTable)->Unit(benchmark::kMillisecond);
  for (const auto& p : kPages) {
    benchmark::RegisterBenchmark((std::string("FirstPaint/") + p.file).c_str(),
                                 [&p](benchmark::State& s) { BM_FirstPaint(s, p); })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
