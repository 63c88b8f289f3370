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
// threads by name (CPU and wake-ups a second). The commands the page sends are answered
// as the application answers them: the default settings, an engine status
// that, while running, moves as a live one does (level, seconds sent), and the
// bar size applied to the window within the application's clamps.
//
// Run under scripts/with-services (a display is needed):
//   scripts/with-services build/bench/shell/bench_shell_bar_cpu [--seconds N] [--settle N] [--threads]
//     [--cases idle,hidden,running,captions,card,hidden-captions,anchor] [--compositing on|off|auto]
//     [--style CSS] [--script JS]
// (--compositing chooses how the web views draw, as the application does when
// it is "auto": composited only with a graphics card; --style adds a style
// sheet and --script runs a script in the page before the running windows, to
// see what a style or a way of drawing costs, e.g. '.wave { display: none }').
#include "anchor/anchor_pages.hpp"
#include "app/window_configs.hpp"
#include "storage/settings/settings.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "desktop/shell/gui_support.hpp"
#include "desktop/shell/shell.hpp"
#include "support/proc_usage.hpp"
#include "support/tempdir.hpp"
#include "desktop/windows/bar.hpp"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;
using namespace velmora::shell;
namespace fs = std::filesystem;

namespace {

using velmora::bench::process_cpu_s;

// This process's children by the start of their name ("WebKitWebProces",
// "WebKitNetworkPr": the kernel keeps 15 characters).
std::vector<pid_t> children_named(const std::string& prefix) {
  std::vector<pid_t> out;
  for (const auto& [pid, c] : velmora::bench::children_samples(getpid()))
    if (c.name.starts_with(prefix)) out.push_back(pid);
  return out;
}

double cpu_of(const std::vector<pid_t>& pids) {
  double s = 0;
  for (pid_t p : pids) s += process_cpu_s(p);
  return s;
}

struct Shares {
  double web = 0, ui = 0, network = 0;
  // The web process's threads by name: share of a core and wake-ups a second.
  std::map<std::string, std::pair<double, double>> threads;
};

std::map<pid_t, velmora::bench::Sample> thread_samples_of(const std::vector<pid_t>& pids) {
  std::map<pid_t, velmora::bench::Sample> all;
  for (pid_t p : pids) all.merge(velmora::bench::thread_samples(p));
  return all;
}

// What the page's engine picture reads: the status record the application
// sends, with the live fields of a run that hears speech.
ojson engine_status(bool running, double sent_s, int tick) {
  ojson j = ojson::object();
  j["status"] = running ? "running" : "idle";
  j["error"] = "";
  j["errorCode"] = "";
  j["warnings"] = ojson::array();
  j["wiring"] = ojson::array();
  const double db = running ? -32.0 + 10.0 * std::sin(tick * 0.7) : -90.0;
  j["micLevel"] = running ? std::pow(10.0, db / 20.0) : 0.0;
  j["callLevel"] = 0.0;
  j["micRms"] = running ? std::pow(10.0, db / 20.0) : 0.0;
  j["micSilent"] = false;
  j["micDb"] = db;
  j["micPeakDb"] = running ? db + 6 : -90.0;
  j["micClip"] = false;
  j["micVoice"] = running;
  j["alert"] = nullptr;
  j["micIssue"] = nullptr;
  j["defaultInput"] = "bench_room.monitor";
  j["defaultOutput"] = "bench_room";
  j["micInUse"] = running ? "bench_room.monitor" : "";
  j["phonesInUse"] = "";
  j["cableInUse"] = running ? "velmora_mic" : "";
  j["outBufferedS"] = 0.0;
  j["inBufferedS"] = 0.0;
  j["outSentS"] = sent_s;
  j["inSentS"] = 0.0;
  j["outMutedS"] = 0.0;
  j["inMutedS"] = 0.0;
  j["droppedFrames"] = 0;
  j["underruns"] = 0;
  j["pttEnabled"] = false;
  j["pttActive"] = running;
  j["heldS"] = 0.0;
  j["micMuted"] = false;
  j["micMutedS"] = 0.0;
  j["room"] = "";
  j["listeners"] = 0;
  j["sala"] = nullptr;
  j["passthrough"] = false;
  j["echoCancel"] = false;
  j["echoRemovedDb"] = 0.0;
  j["speakerEcho"] = false;
  j["micQuality"] = nullptr;
  j["micPoor"] = false;
  j["originalLowered"] = false;
  return j;
}

struct Bench {
  test::TempDir dir;
  std::vector<EmbeddedFile> pages = with_anchor(embedded_files());
  std::unique_ptr<Shell> shell;
  Window* bar = nullptr;
  bool running = false;
  std::chrono::steady_clock::time_point started{};
  int polls = 0;
  int caption = 0;
  std::set<std::string> unanswered;
  std::map<std::string, int> calls;  // commands received in the current window
  std::optional<bool> composited;    // as the application decides when unset

  bool open() {
    AppConfig c;
    c.identifier = "com.velmora.desktop.bench";
    c.pages = pages;
    c.composited = composited;
    c.webview_data_dir = (dir.path() / "webview").string();
    c.permitted_labels = {"main"};
    c.window_ops = {"show", "hide", "set_title", "start_dragging", "outer_position", "current_monitor"};
    shell = std::make_unique<Shell>(c);
    if (!shell->init_gtk()) return false;
    shell->invoke_handler = [this](Invocation&& inv) { return answer(inv); };
    return show_page("index.html", "[data-primary]");
  }

  // The page in the application's bar window (a new one), once `ready` is drawn.
  bool show_page(const std::string& url, const std::string& ready) {
    if (bar) {
      bar->destroy();
      test::pump_until([&] { return shell->window("main") == nullptr; });
    }
    WindowConfig main = app::bar_window_config();
    main.url = url;
    auto w = shell->create_window(main);
    if (!w) return false;
    bar = *w;
    return test::wait_loaded(*bar) && test::pump_until([&] {
             auto r = test::run_js(*bar, "return !!document.querySelector(" + ojson(ready).dump() + ");");
             return r && r->ok && r->value == true;
           });
  }

  bool answer(Invocation& inv) {
    const std::string& cmd = inv.command;
    ++calls[cmd];
    if (cmd == "get_settings") {
      Settings s;
      s.myLang = "pt";
      inv.reply->ok(settings_to_view(s));
    } else if (cmd == "get_state") {
      const double sent =
          running ? std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() : 0;
      inv.reply->ok(engine_status(running, sent, ++polls));
    } else if (cmd == "app_info") {
      inv.reply->ok(ojson{{"version", "0.3.31"},
                          {"platform", "linux"},
                          {"devView", ""},
                          {"systemLocale", "en-US"},
                          {"systemLang", "en"},
                          {"supabaseUrl", ""},
                          {"supabaseAnonKey", ""},
                          {"forcePhase", "ready"},
                          {"bar", {{"margin", windows::kBarMargin}, {"width", 190}, {"height", 101}}}});
    } else if (cmd == "vbcable_status") {
      inv.reply->ok(true);
    } else if (cmd == "virtual_audio_status") {
      inv.reply->ok(ojson{{"platform", "linux"},
                          {"micReady", true},
                          {"tools", nullptr},
                          {"server", {{"kind", "pulseaudio"}, {"version", "16.1"}}},
                          {"problem", ""},
                          {"fixCommand", ""},
                          {"micLabel", "Velmora Microphone"}});
    } else if (cmd == "set_bar_size") {
      // The application's clamps; the window takes the size as "main" does.
      auto [w, h] =
          std::pair{std::clamp(inv.args.value("width", 0.0), windows::kBarMinWidth, windows::kBarMaxWidth),
                    std::clamp(inv.args.value("height", 0.0), windows::kBarMinHeight, windows::kBarMaxHeight)};
      (void)bar->set_size(w, h);
      inv.reply->ok(nullptr);
    } else if (cmd == "set_bar_hit_rects" || cmd == "set_caption_layout" || cmd == "set_app_phase" ||
               cmd == "hide_settings") {
      inv.reply->ok(nullptr);
    } else {
      if (unanswered.insert(cmd).second) std::fprintf(stderr, "(not answered: %s)\n", cmd.c_str());
      return false;
    }
    return true;
  }

  void set_running(bool on) {
    running = on;
    started = std::chrono::steady_clock::now();
    shell->emit("vt://state", engine_status(on, 0, 0));
    if (on) {
      shell->emit("vt://session", ojson{{"direction", "out"},
                                        {"state", "ready"},
                                        {"src", "pt"},
                                        {"dst", "en"},
                                        {"voice", ""},
                                        {"server", ojson::object()},
                                        {"engines", nullptr}});
    }
  }

  // One caption message: four growing partials of a sentence, then the sentence.
  void next_caption() {
    const int i = ++caption;
    const int seq = (i + 4) / 5;
    const std::string src = "frase número " + std::to_string(seq) + " do teste que a gente fala agora";
    ojson event;
    if (i % 5 == 0) {
      event = ojson{{"type", "sentence"},
                    {"seq", seq},
                    {"src", src},
                    {"dst", "test sentence number " + std::to_string(seq) + " that we speak now"}};
    } else {
      event = ojson{{"type", "partial"}, {"text", src.substr(0, 8 + static_cast<std::size_t>(i % 5) * 8)}};
    }
    shell->emit("vt://event", ojson{{"direction", "out"}, {"event", event}});
  }

  // Runs the main loop for `seconds`, calling tick every tick_ms when given.
  void run_loop(double seconds, int tick_ms = 0) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    guint end = g_timeout_add(
        static_cast<guint>(seconds * 1000),
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    guint tick = 0;
    if (tick_ms > 0) {
      tick = g_timeout_add(
          static_cast<guint>(tick_ms),
          [](gpointer b) -> gboolean {
            static_cast<Bench*>(b)->next_caption();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    g_main_loop_run(loop);
    if (tick) g_source_remove(tick);
    (void)end;
    g_main_loop_unref(loop);
  }

  Shares measure(double seconds, int tick_ms = 0) {
    const auto web = children_named("WebKitWebProces");
    const auto net = children_named("WebKitNetworkPr");
    const double w0 = cpu_of(web), n0 = cpu_of(net), u0 = process_cpu_s(getpid());
    const auto threads0 = thread_samples_of(web);
    const auto t0 = std::chrono::steady_clock::now();
    calls.clear();
    run_loop(seconds, tick_ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Shares s{(cpu_of(web) - w0) / wall * 100,
             (process_cpu_s(getpid()) - u0) / wall * 100,
             (cpu_of(net) - n0) / wall * 100,
             {}};
    for (const auto& [tid, now] : thread_samples_of(web)) {
      const auto before = threads0.find(tid);
      const auto ns = now.ns - (before == threads0.end() ? 0 : before->second.ns);
      const auto sw = now.switches - (before == threads0.end() ? 0 : before->second.switches);
      auto& [share, wakes] = s.threads[now.name];
      share += static_cast<double>(ns) / 1e9 / wall * 100;
      wakes += static_cast<double>(sw) / wall;
    }
    return s;
  }
};

bool g_threads = false;
// The cases to measure (all when empty): idle, hidden, running, captions, card, hidden-captions, anchor.
std::set<std::string> g_cases;
bool wanted(const std::string& c) { return g_cases.empty() || g_cases.contains(c); }

void row(const char* name, const Shares& s, const std::map<std::string, int>& calls) {
  std::string sent;
  for (const auto& [cmd, n] : calls) sent += (sent.empty() ? "" : ", ") + cmd + " " + std::to_string(n);
  std::printf("| %-15s | %8.2f %% | %8.2f %% | %8.2f %% | %8.2f %% | %s |\n", name, s.web, s.ui, s.network,
              s.web + s.ui + s.network, sent.c_str());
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
    else if (a == "--compositing" && i + 1 < argc) {
      const std::string v = argv[++i];
      if (v == "on") composited = true;
      else if (v == "off") composited = false;
    } else if (a == "--cases" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string c; std::getline(list, c, ',');) g_cases.insert(c);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--seconds N] [--settle N] [--style CSS] [--script JS] [--threads] [--cases a,b] "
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
    b.bar->eval("document.querySelector('[data-compact] [data-pop-trigger][aria-expanded]:not([data-profile-open])')?.click();");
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
