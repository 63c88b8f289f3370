// The embedded front end: what each page costs in the executable (plain and
// Brotli-compressed bytes of the page and every file it loads, and the time to
// serve them all), and in a real web view, beside the anchor page (the same
// stack's smallest page, web/bench/anchor):
//   FirstLoad   what the page fetched (its resource timing) by the time it had
//               drawn and gone quiet (no new file for a second): files and
//               their gzip size,
//               the locale's texts included (the page starts in the locale
//               with the largest table, "ru", unless VELMORA_BENCH_LOCALE
//               names another);
//   FirstPaint  the first paint, measured from the moment its window is
//               created and shown.
// Run the web-view parts under scripts/with-services (they need a display).
#include <benchmark/benchmark.h>

#include "anchor/anchor_pages.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/shell.hpp"
#include "storage/settings/settings.hpp"
#include "support/tempdir.hpp"

#include <glib.h>
#include <zlib.h>

#include <cstdlib>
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
  std::vector<EmbeddedFile> pages = with_anchor(embedded_files());
  std::unique_ptr<Shell> shell;
  bool ok = false;
  PaintFixture() {
    AppConfig c;
    c.identifier = "com.velmora.desktop.bench";
    c.pages = pages;
    c.webview_data_dir = (dir.path() / "webview").string();
    shell = std::make_unique<Shell>(c);
    if (!shell->init_gtk()) return;
    // What a signed-out start answers the pages' first questions: the stored
    // settings with the interface language, and the application's details.
    const char* locale = std::getenv("VELMORA_BENCH_LOCALE");
    shell->invoke_handler = [ui = std::string(locale ? locale : "ru")](Invocation&& inv) {
      if (inv.command == "get_settings") {
        Settings s;
        s.uiLocale = ui;
        inv.reply->ok(settings_to_view(s));
      } else if (inv.command == "app_info") {
        inv.reply->ok(ojson{{"version", "0.3.31"}, {"platform", "linux"}, {"systemLocale", ui}, {"systemLang", ui}});
      } else {
        return false;
      }
      return true;
    };
    // Each measured window starts its own web process. (A window whose view is
    // related to a kept one, as the application's windows are, loses its web
    // process at once in this program with WebKitGTK 2.50: it never loads.)
    ok = true;
  }
};

PaintFixture& paint_fixture() {
  static PaintFixture f;
  return f;
}

// When the page had drawn its first content (milliseconds on the page's clock
// since the epoch), or 0 before: once the root holds an element, the end of
// the second animation frame after it. (Paint timing entries are not reported
// when the view draws without compositing, as the application's views do
// without a graphics card.)
constexpr const char* kPaintedAt = R"(
  const root = document.getElementById('root');
  if (!root || root.childElementCount === 0) return 0;
  await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  return performance.timeOrigin + performance.now();)";

// Milliseconds from the window's creation (visible, page requested) to the
// page's first drawn content.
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
      auto r = test::run_js(**w, kPaintedAt);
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

// Gzip size (level 9) of a file of the table.
double gzip_kib(const EmbeddedFile& f) {
  auto plain = decompress(f);
  if (!plain) return 0;
  uLongf n = compressBound(static_cast<uLong>(plain->size()));
  std::vector<Bytef> out(n);
  if (compress2(out.data(), &n, plain->data(), static_cast<uLong>(plain->size()), 9) != Z_OK) return 0;
  // compress2 writes the zlib frame (6 bytes of header and check); gzip's is 18.
  return (static_cast<double>(n) + 12) / 1024;
}

// What a page in a real window fetched by the time it had painted and no new
// file had come for a second: the page itself and every resource it loaded.
void BM_FirstLoad(benchmark::State& state, const PageInfo& page) {
  const char* file = page.file;
  auto& f = paint_fixture();
  if (!f.ok) {
    state.SkipWithError("no display");
    return;
  }
  PageTable table(f.pages);
  static int n = 0;
  for (auto _ : state) {
    WindowConfig cfg{.label = "load-" + std::to_string(n++),
                     .url = file,
                     .title = "bench",
                     .width = page.width,
                     .height = page.height};
    auto w = f.shell->create_window(cfg);
    if (!w) {
      state.SkipWithError("window not created");
      return;
    }
    // Every file the page fetched, from its resource timing (the page itself
    // comes first), once it has drawn and no new file has come for a second.
    std::set<std::string> loaded{std::string("/") + file};
    std::size_t last_count = 0;
    gint64 quiet_since = g_get_monotonic_time();
    bool drawn = false;
    test::pump_until(
        [&] {
          if (!drawn) {
            auto r = test::run_js(**w, kPaintedAt);
            drawn = r && r->ok && r->value.is_number() && r->value.get<double>() > 0;
            if (!drawn) return false;
          }
          // The resource timing, and the files the document names (the page
          // scheme's files are missing from the resource timing here).
          auto r = test::run_js(**w,
                                "return [...performance.getEntriesByType('resource').map(e => e.name), "
                                "...[...document.querySelectorAll('script[src], link[href]')]"
                                ".map(e => e.src || e.href)];");
          if (!r || !r->ok || !r->value.is_array()) return false;
          for (const auto& u : r->value) {
            const std::string uri = u.get<std::string>();
            const auto path = uri.find('/', uri.find("://") + 3);
            if (path != std::string::npos) loaded.insert(uri.substr(path, uri.find('?', path) - path));
          }
          if (loaded.size() != last_count) {
            last_count = loaded.size();
            quiet_since = g_get_monotonic_time();
          }
          return g_get_monotonic_time() - quiet_since > 1'000'000;
        },
        std::chrono::seconds(30));
    (*w)->destroy();
    test::pump_until([&] { return f.shell->window(cfg.label) == nullptr; });
    double kib = 0;
    std::string names;
    for (const auto& p : loaded) {
      if (const auto* e = table.find(p)) kib += gzip_kib(*e);
      names += (names.empty() ? "" : " ") + p.substr(p.rfind('/') + 1);
    }
    state.counters["files"] = static_cast<double>(loaded.size());
    state.counters["gzip_KiB"] = kib;
    if (std::getenv("VELMORA_BENCH_VERBOSE")) std::fprintf(stderr, "%s: %s\n", file, names.c_str());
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
    benchmark::RegisterBenchmark((std::string("FirstLoad/") + p.file).c_str(),
                                 [&p](benchmark::State& s) { BM_FirstLoad(s, p); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  static constexpr PageInfo kAnchor{"anchor.html", "anchor", 190, 101};
  if (!anchor_files().empty())
    benchmark::RegisterBenchmark("FirstLoad/anchor.html", [](benchmark::State& s) { BM_FirstLoad(s, kAnchor); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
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
