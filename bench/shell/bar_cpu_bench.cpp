// CPU of the bar page in the real shell: the embedded page "index.html" in a
// window made like the application's "main" (transparent, undecorated, always
// on top), fed by the native side's own events. Six windows of time:
//   shown idle      the bar shown, nothing translating;
//   hidden idle     the same bar hidden, as the tray or Escape leaves it;
//   running         translating with no captions (the primary button's wave);
//   captions 10/s   translating while the server's captions arrive at ten
//                   messages a second ("vt://event": four growing partials,
//                   then the finished sentence);
//   card, 10/s      the same with the island open and its language card shown;
//   hidden, 10/s    the same with the bar hidden (translation goes on).
// Then, in the same run and the same web process, the anchor page (a minimal
// page of the same stack, web/bench/anchor) in the same window:
//   anchor idle     the anchor page shown, nothing arriving;
//   anchor 10/s     the anchor page showing the same captions.
// For each it prints the CPU time of the web process (the page), of this
// process (the shell's main loop: the bridge, the window) and of the network
// process, as a share of one core, and with --threads the web process's
// threads by name (CPU and wake-ups a second), with --damage what the window
// drew of the page (pictures a second, pixels each). The commands the page sends are answered
// as the application answers them: the default settings, an engine status
// that, while running, moves as a live one does (level, seconds sent), and the
// bar size applied to the window within the application's clamps.
//
// Run under scripts/with-services (a display is needed):
//   scripts/with-services build/bench/shell/bench_shell_bar_cpu [--seconds N] [--settle N] [--threads] [--damage]
//     [--cases idle,hidden,running,captions,card,hidden-captions,anchor] [--compositing on|off|auto]
//     [--style CSS] [--script JS]
// (--compositing chooses how the web views draw, as the application does when
// it is "auto": composited only with a graphics card; --style adds a style
// sheet and --script runs a script in the page before the running windows, to
// see what a style or a way of drawing costs, e.g. '.wave { display: none }').
#include "bar_page_bench.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::bench::bar;

namespace {

bool g_threads = false;
bool g_damage = false;
// The cases to measure (all when empty): idle, hidden, running, captions, card, hidden-captions, anchor.
std::set<std::string> g_cases;
bool wanted(const std::string& c) { return g_cases.empty() || g_cases.contains(c); }

void row(const char* name, const Shares& s, const std::map<std::string, int>& calls) {
  std::string sent;
  for (const auto& [cmd, n] : calls) sent += (sent.empty() ? "" : ", ") + cmd + " " + std::to_string(n);
  std::printf("| %-15s | %8.2f %% | %8.2f %% | %8.2f %% | %8.2f %% | %s |\n", name, s.web, s.ui, s.network,
              s.web + s.ui + s.network, sent.c_str());
  if (g_damage) std::printf("|   drawn         | %.1f pictures/s, %.0f px each |\n", s.draws, s.pixels);
  if (g_threads) {
    std::vector<std::pair<std::string, std::pair<double, double>>> by(s.threads.begin(), s.threads.end());
    std::sort(by.begin(), by.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    std::string line;
    for (std::size_t i = 0; i < by.size() && i < 6 && by[i].second.first >= 0.05; ++i) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%s%s %.1f %% (%.0f/s)", line.empty() ? "" : ", ", by[i].first.c_str(),
                    by[i].second.first, by[i].second.second);
      line += buf;
    }
    std::printf("|   threads       | %s |\n", line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60, settle = 5;
  std::string style;   // a style sheet added before the running windows, to try what a style costs
  std::string script;  // a script run then, to try what a way of drawing costs
  std::optional<bool> composited;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--settle" && i + 1 < argc) settle = std::atof(argv[++i]);
    else if (a == "--style" && i + 1 < argc) style = argv[++i];
    else if (a == "--script" && i + 1 < argc) script = argv[++i];
    else if (a == "--threads") g_threads = true;
    else if (a == "--damage") g_damage = true;
    else if (a == "--compositing" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v == "on") composited = true;
      else if (v == "off") composited = false;
    } else if (a == "--cases" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string c; std::getline(list, c, ',');) g_cases.insert(c);
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--seconds N] [--settle N] [--style CSS] [--script JS] [--threads] [--damage] [--cases a,b] "
          "[--compositing on|off|auto]\n",
          argv[0]);
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "run under scripts/with-services (a display is needed)\n");
    return 2;
  }
  Bench b;
  b.composited = composited;
  if (!b.open()) {
    std::fprintf(stderr, "the bar page did not open\n");
    return 1;
  }
  std::printf("CPU of the bar page in the shell, share of one core over %.0f s (ticks of %ld Hz; load average %s)\n",
              seconds, sysconf(_SC_CLK_TCK), velmora::bench::read_text("/proc/loadavg").substr(0, 14).c_str());
  std::printf("| %-15s | %10s | %10s | %10s | %10s | %s |\n", "bar", "web proc.", "UI proc.", "network", "together",
              "commands the page sent");
  std::printf("|-----------------|------------|------------|------------|------------|---|\n");
  b.run_loop(settle);
  if (wanted("idle")) row("shown idle", b.measure(seconds), b.calls);
  b.bar->hide();
  b.run_loop(settle);
  std::string visibility = "?";
  if (auto v = test::run_js(*b.bar, "return document.visibilityState;"); v && v->ok && v->value.is_string())
    visibility = v->value.get<std::string>();
  if (wanted("hidden")) row("hidden idle", b.measure(seconds), b.calls);
  b.bar->show();
  b.set_running(true);
  b.run_loop(settle);
  if (!style.empty()) {
    b.bar->eval("{const s=document.createElement('style');s.textContent=" + ojson(style).dump() +
                ";document.head.appendChild(s);}");
    b.run_loop(1);
  }
  if (!script.empty()) {
    b.bar->eval(script);
    b.run_loop(1);
  }
  if (wanted("running")) row("running", b.measure(seconds), b.calls);
  if (wanted("captions")) row("captions 10/s", b.measure(seconds, 100), b.calls);
  if (wanted("card")) {
    // The language chip of the compact form opens the island and its card, which stays open meanwhile.
    b.bar->eval(
        "document.querySelector('[data-compact] "
        "[data-pop-trigger][aria-expanded]:not([data-profile-open])')?.click();");
    b.run_loop(settle);
    if (auto v = test::run_js(*b.bar, "return !!document.querySelector('[data-card=lang] [data-lang-card]');");
        !(v && v->ok && v->value == true))
      std::printf("(the language card did not open)\n");
    row("card, 10/s", b.measure(seconds, 100), b.calls);
    // Escape closes the card, then the island.
    for (int i = 0; i < 2; ++i) {
      b.bar->eval("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));");
      b.run_loop(0.5);
    }
  }
  if (wanted("hidden-captions")) {
    b.bar->hide();
    b.run_loop(settle);
    row("hidden, 10/s", b.measure(seconds, 100), b.calls);
  }
  b.set_running(false);
  b.run_loop(1);
  // The anchor page in the same window and web process, with the same captions.
  if (!wanted("anchor")) {
  } else if (!anchor_files().empty() && b.show_page("anchor.html", "[data-anchor]")) {
    b.run_loop(settle);
    row("anchor idle", b.measure(seconds), b.calls);
    row("anchor 10/s", b.measure(seconds, 100), b.calls);
  } else {
    std::printf("(no anchor page in this build)\n");
  }
  std::printf("(a hidden bar's page reads document.visibilityState \"%s\"; load average %s)\n", visibility.c_str(),
              velmora::bench::read_text("/proc/loadavg").substr(0, 14).c_str());
  return 0;
}
