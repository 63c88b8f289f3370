// Memory of the bar page in the real shell over a long caption run: the bar
// shown and translating while the server's captions arrive at a steady rate
// (ten messages a second by default: four growing partials, then the finished
// sentence with its voice's start and end, as the engine sends them). Every
// sample prints the resident and proportional size of the web process (the
// page), the resident size of this process (the shell: the bridge, the
// window), the page's element count and the JavaScript objects the page's
// caption state holds, so that growth shows where it sits; at the end, the
// growth a minute of each over the run's second half, when a page that keeps
// nothing it no longer shows has levelled out.
//
// Run under scripts/with-services (a display is needed):
//   scripts/with-services build/bench/shell/bench_shell_bar_memory [--minutes N] [--every S] [--rate N]
//     [--compositing on|off|auto]
#include "bar_page_bench.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::bench::bar;

namespace {

struct Reading {
  double minutes = 0, web_rss = 0, web_pss = 0, ui_rss = 0, nodes = 0;
  long captions = 0;
};

double web_kb(const char* field) {
  double kb = 0;
  for (pid_t p : children_named("WebKitWebProces")) kb += velmora::bench::smaps_rollup_kb(p, field);
  return kb;
}

double page_number(Bench& b, const std::string& js) {
  auto r = test::run_js(*b.bar, "return " + js + ";");
  return r && r->ok && r->value.is_number() ? r->value.get<double>() : -1;
}

// Least-squares slope of y over minutes, for the points from `from` on.
double per_minute(const std::vector<Reading>& pts, std::size_t from, double Reading::*y) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = from; i < pts.size(); ++i) {
    const double x = pts[i].minutes, v = pts[i].*y;
    n += 1, sx += x, sy += v, sxx += x * x, sxy += x * v;
  }
  const double d = n * sxx - sx * sx;
  return n >= 2 && d != 0 ? (n * sxy - sx * sy) / d : 0;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 10, every = 30, rate = 10, settle = 5;
  std::optional<bool> composited;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
    else if (a == "--every" && i + 1 < argc) every = std::atof(argv[++i]);
    else if (a == "--rate" && i + 1 < argc) rate = std::atof(argv[++i]);
    else if (a == "--compositing" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v == "on") composited = true;
      else if (v == "off") composited = false;
    } else {
      std::fprintf(stderr, "usage: %s [--minutes N] [--every S] [--rate N] [--compositing on|off|auto]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "run under scripts/with-services (a display is needed)\n");
    return 2;
  }
  if (!(minutes > 0 && every > 0 && rate > 0)) {
    std::fprintf(stderr, "minutes, every and rate must be above 0\n");
    return 2;
  }
  Bench b;
  b.composited = composited;
  b.voice = true;
  if (!b.open()) {
    std::fprintf(stderr, "the bar page did not open\n");
    return 1;
  }
  b.run_loop(settle);
  b.set_running(true);
  b.run_loop(settle);

  std::printf("Memory of the bar page in the shell, captions at %.0f a second for %.0f min (load average %s)\n", rate,
              minutes, velmora::bench::read_text("/proc/loadavg").substr(0, 14).c_str());
  std::printf("| %7s | %8s | %13s | %13s | %13s | %9s |\n", "minutes", "captions", "web RSS (MB)", "web PSS (MB)",
              "UI RSS (MB)", "elements");
  std::printf("|---------|----------|---------------|---------------|---------------|-----------|\n");
  std::vector<Reading> pts;
  const auto sample = [&](double at) {
    Reading p{at,
              web_kb("Rss") / 1024,
              web_kb("Pss") / 1024,
              velmora::bench::smaps_rollup_kb(getpid(), "Rss") / 1024,
              page_number(b, "document.getElementsByTagName('*').length"),
              b.caption};
    pts.push_back(p);
    std::printf("| %7.1f | %8ld | %13.1f | %13.1f | %13.1f | %9.0f |\n", p.minutes, p.captions, p.web_rss, p.web_pss,
                p.ui_rss, p.nodes);
    std::fflush(stdout);
  };
  sample(0);
  const int tick_ms = std::max(1, static_cast<int>(1000 / rate));
  for (double at = every / 60; at <= minutes + 1e-9; at += every / 60) {
    b.run_loop(every, tick_ms);
    sample(at);
  }
  const std::size_t half = pts.size() / 2;
  std::printf("growth a minute over the second half: web RSS %.2f MB, web PSS %.2f MB, UI RSS %.2f MB, elements %.1f\n",
              per_minute(pts, half, &Reading::web_rss), per_minute(pts, half, &Reading::web_pss),
              per_minute(pts, half, &Reading::ui_rss), per_minute(pts, half, &Reading::nodes));
  std::printf("(load average %s)\n", velmora::bench::read_text("/proc/loadavg").substr(0, 14).c_str());
  b.set_running(false);
  return 0;
}
