// The application as a process, beside the anchor program (bench/anchor: the
// same toolkit and web views with the same stack's smallest page), each
// started in a fresh home as a user starts it:
//   setup: done      from the start to the log line "setup: done" (the anchor
//                    prints the same words once its windows exist);
//   first window     from the start to the first window of the process the
//                    X server shows;
//   signed-in bar    the application started signed in (the demo back end's
//                    session, first run done): from the start until its bar
//                    window is shown with its page drawn; the anchor: until its
//                    first window's page has rendered;
//   PSS, bar+set.    memory (PSS) of the process and everything it started, the
//                    bar and the settings window shown, pages settled;
//   idle             CPU of the process and everything it started, signed in,
//                    the bar shown, nothing happening, as a share of one core.
// The start figures are medians of --runs starts. Run under
// scripts/with-services (a display is needed):
//   scripts/with-services build/bench/shell/bench_shell_process [--runs N] [--idle S] [--settle S]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/proc_usage.hpp"
#include "support/tempdir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmora::bench::read_text;

struct Program {
  std::string name;
  std::vector<std::string> argv;
  // Where the program writes its progress lines, below its home.
  fs::path (*log_of)(const fs::path& home);
  // Prepares a home in which it starts signed in (nothing for the anchor).
  void (*sign_in)(const fs::path& home);
  // The environment and arguments that show the settings window at start.
  std::map<std::string, std::string> settings_env;
  std::vector<std::string> settings_args;
};

fs::path app_log(const fs::path& home) { return home / "data" / "com.velmora.desktop" / "logs" / "velmora.log"; }
fs::path anchor_log(const fs::path& home) { return home / "output.txt"; }

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The demo back end's stored session and a finished first run: the application
// starts straight into the bar.
void app_sign_in(const fs::path& home) {
  const fs::path data = home / "data" / "com.velmora.desktop";
  write_file(data / "settings.json", R"({"settings":{"onboardingDone":true}})");
  write_file(data / "auth.json",
             R"({"mock-user":"{\"id\":\"demo-user\",\"email\":\"demo@velmora.test\",\"accessToken\":\"stub-value\",)"
             R"(\"name\":\"\",\"avatarUrl\":\"\"}"})");
}
void no_sign_in(const fs::path&) {}

struct Running {
  pid_t pid = -1;
  fs::path home, log;
  Clock::time_point t0;
};

Running start(const Program& p, const fs::path& home, bool with_settings) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (auto eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  std::vector<std::string> args = p.argv;
  if (with_settings) {
    for (const auto& [k, v] : p.settings_env) env[k] = v;
    args.insert(args.end(), p.settings_args.begin(), p.settings_args.end());
  }
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  Running r;
  r.home = home;
  r.log = p.log_of(home);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, anchor_log(home).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  r.t0 = Clock::now();
  if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

void stop(Running& r) {
  if (r.pid <= 0) return;
  kill(r.pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(r.pid, nullptr, WNOHANG) == r.pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(r.pid, SIGKILL);
  waitpid(r.pid, nullptr, 0);
}

// Seconds from the start until `pred` holds, polled every 2 ms; nothing after `limit`.
std::optional<double> seconds_until(const Running& r, const std::function<bool()>& pred,
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return std::chrono::duration<double>(Clock::now() - r.t0).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

bool logged(const Running& r, const std::string& text) { return read_text(r.log).find(text) != std::string::npos; }

// ---------------------------------------------------------------- X windows

// Windows come and go while they are looked at: errors about a window gone are expected.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Display_ {
  Display* d = [] {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(nullptr);
  }();
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
};

pid_t pid_of(Display* d, Window w) {
  static const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  pid_t pid = -1;
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

struct Shown {
  Window window;
  int width, height;
  bool drawn;  // some pixel of it is not fully transparent (or the window has no alpha)
};

// The top-level windows of `pid` that the server shows.
std::vector<Shown> shown_windows(Display* d, pid_t pid) {
  std::vector<Shown> out;
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    if (pid_of(d, kids[i]) != pid) continue;
    bool drawn = true;
    if (a.depth == 32) {
      drawn = false;
      if (XImage* img = XGetImage(d, kids[i], 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
        for (int y = 0; y < a.height && !drawn; y += 2)
          for (int x = 0; x < a.width && !drawn; x += 2) drawn = (XGetPixel(img, x, y) >> 24) != 0;
        XDestroyImage(img);
      }
    }
    out.push_back({kids[i], a.width, a.height, drawn});
  }
  if (kids) XFree(kids);
  return out;
}

// ---------------------------------------------------------------- memory and CPU

std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> todo{root}, all;
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    all.push_back(p);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::istringstream kids(read_text(task.path() / "children"));
      for (pid_t c; kids >> c;) todo.push_back(c);
    }
  }
  return all;
}

// PSS in MB of a process and its descendants, and the share of the largest child.
std::pair<double, std::string> pss_tree(pid_t root) {
  double total = 0;
  std::string parts;
  for (pid_t p : tree_of(root)) {
    std::istringstream in(read_text("/proc/" + std::to_string(p) + "/smaps_rollup"));
    double kb = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Pss:", 0) == 0) kb = std::stod(line.substr(4));
    total += kb / 1024;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %.0f", parts.empty() ? "" : ", ",
                  velmora::bench::comm_of("/proc/" + std::to_string(p)).c_str(), kb / 1024);
    parts += buf;
  }
  return {total, parts};
}

// CPU seconds of a process and its descendants (the living ones, every thread).
double cpu_tree(pid_t root) {
  double s = 0;
  for (pid_t p : tree_of(root)) s += velmora::bench::process_cpu_s(p);
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Figures {
  std::vector<double> setup, first, bar;
  double pss = -1, idle = -1;
  std::string pss_parts;
};

// The bar (the anchor's first window) shown with its page drawn. The
// application's bar window is created shown and hidden again by the start
// until the views know the user is signed in; it is the small one (the
// sign-in window is far taller). The anchor's page says when it has rendered.
struct BarWatch {
  bool hidden_seen = false;
  // With the settings window asked for at start, the bar may never go through
  // its hidden moment: any drawn bar counts (the pages then settle anyway).
  bool any_drawn = false;
  bool operator()(const Program& p, Display* d, const Running& r) {
    if (p.name == "anchor") return logged(r, "painted: main");
    if (!logged(r, "setup: done")) return false;
    for (const auto& w : shown_windows(d, r.pid))
      if (w.height < 400) return (hidden_seen || any_drawn) && w.drawn;
    hidden_seen = true;
    return false;
  }
};

Figures measure(const Program& p, int runs, double idle_s, double settle_s) {
  Display_ x;
  Figures f;
  for (int i = 0; i < runs; ++i) {
    velmora::test::TempDir home;
    p.sign_in(home.path());
    Running r = start(p, home.path(), false);
    // The three moments are watched together, each taken when first seen.
    std::optional<double> first, setup, bar;
    BarWatch bar_shown;
    seconds_until(r, [&] {
      const double t = std::chrono::duration<double>(Clock::now() - r.t0).count();
      if (!first && !shown_windows(x.d, r.pid).empty()) first = t;
      if (!setup && logged(r, "setup: done")) setup = t;
      if (!bar && bar_shown(p, x.d, r)) bar = t;
      return first && setup && bar;
    });
    stop(r);
    if (setup) f.setup.push_back(*setup);
    if (first) f.first.push_back(*first);
    if (bar) f.bar.push_back(*bar);
  }
  {
    velmora::test::TempDir home;
    p.sign_in(home.path());
    Running r = start(p, home.path(), true);
    BarWatch bar_shown{.any_drawn = true};
    // Both windows up with their pages drawn: the bar, and the settings window
    // (the anchor's says so; the application's is the tall one).
    auto settings_shown = [&] {
      if (p.name == "anchor") return logged(r, "painted: settings");
      for (const auto& w : shown_windows(x.d, r.pid))
        if (w.height >= 400 && w.drawn) return true;
      return false;
    };
    bool bar = false, settings = false;
    seconds_until(r, [&] {
      bar = bar || bar_shown(p, x.d, r);
      settings = settings || settings_shown();
      return bar && settings;
    });
    if (bar && settings) {
      std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
      std::tie(f.pss, f.pss_parts) = pss_tree(r.pid);
    } else {
      f.pss_parts = std::string("not measured: ") + (bar ? "" : "the bar ") + (settings ? "" : "the settings window ") +
                    "did not show within 60 s";
    }
    stop(r);
  }
  {
    velmora::test::TempDir home;
    p.sign_in(home.path());
    Running r = start(p, home.path(), false);
    BarWatch bar_shown;
    if (seconds_until(r, [&] { return bar_shown(p, x.d, r); })) {
      std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
      const double c0 = cpu_tree(r.pid);
      const auto t0 = Clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
      f.idle = (cpu_tree(r.pid) - c0) / std::chrono::duration<double>(Clock::now() - t0).count() * 100;
    }
    stop(r);
  }
  return f;
}

std::string load_average() {
  std::istringstream in(read_text("/proc/loadavg"));
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double idle_s = 30, settle_s = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--idle" && i + 1 < argc) idle_s = std::atof(argv[++i]);
    else if (a == "--settle" && i + 1 < argc) settle_s = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--runs N] [--idle S] [--settle S]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "run under scripts/with-services (a display is needed)\n");
    return 2;
  }
  const Program app{"application", {VELMORA_EXE}, app_log, app_sign_in, {{"VT_OPEN_SETTINGS", "1"}}, {}};
  const Program anchor{"anchor", {VELMORA_ANCHOR_EXE}, anchor_log, no_sign_in, {}, {"--show", "settings"}};
  std::printf("Start, memory and rest: the application beside the anchor (load average before: %s)\n",
              load_average().c_str());
  const Figures fa = measure(app, runs, idle_s, settle_s);
  const Figures fb = measure(anchor, runs, idle_s, settle_s);
  auto row = [](const char* what, double a, double b, const char* unit) {
    std::printf("| %-26s | %9.3f %-3s | %9.3f %-3s | %6.2f× |\n", what, a, unit, b, unit, b > 0 ? a / b : 0.0);
  };
  std::printf("| %-26s | %13s | %13s | %7s |\n", "", "application", "anchor", "ratio");
  std::printf("|----------------------------|---------------|---------------|---------|\n");
  row("start to setup: done", median(fa.setup), median(fb.setup), "s");
  row("start to first window", median(fa.first), median(fb.first), "s");
  row("start to signed-in bar", median(fa.bar), median(fb.bar), "s");
  row("PSS, bar and settings", fa.pss, fb.pss, "MB");
  row("idle, bar shown", fa.idle, fb.idle, "%");
  std::printf("(medians of %d starts; idle over %.0f s after %.0f s; load average after: %s)\n", runs, idle_s, settle_s,
              load_average().c_str());
  std::printf("PSS by process, application: %s\n", fa.pss_parts.c_str());
  std::printf("PSS by process, anchor: %s\n", fb.pss_parts.c_str());
  return 0;
}
