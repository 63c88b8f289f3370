// CPU use of the application as a user runs it: the real executable on the
// private sound server, first idle (no translation) and then translating
// against the loopback translation server, which answers every lane with
// utterances of speech-like audio at a translation server's rhythm. Two plain
// programs run beside the translating window as anchors: `arecord` recording
// the default input (what a plain recorder costs), and a raw `pacat` playing
// with the voice output's own format and latency (what each pacat child costs).
//
// Run under scripts/with-services:
//   scripts/with-services build/bench/audio/audio_cpu_bench [--seconds N] [--app PATH]... [--ready-after S]
// (--app measures another build of the application; given more than once, the
// builds are measured one after the other in the same run, for a before/after.
// --ready-after has the server answer "ready" S seconds after each hello, as a
// server that is still warming up does: the translation is then ready only
// after the windows' pages are up.)
// Prints the load average, one line per measured window (percent of one core,
// process and children), then each thread of the process by name with its
// percent and wake-ups per second, and whether the goals hold: idle at most
// 0.3 % (the process), translating at most 5 % for the process and 8 % for its
// pacat and parec children. Figures measured so far: bench/audio/FIGURES.md.
#include "support/proc_usage.hpp"
#include "support/tempdir.hpp"
#include "support/loopback/translation_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::test::FakeTranslationServer;
using velmora::test::ServerConnection;

namespace {

#ifndef VELMORA_APP_PATH
#define VELMORA_APP_PATH "src/velmora-translate"
#endif

using velmora::bench::process_cpu_ns;
using velmora::bench::read_text;

struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
  }
};

Child spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env,
            const fs::path& output) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> env_s;
  for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  Child c;
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

template <class P>
bool wait_for(P pred, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A translation server's rhythm: after "ready", utterances of 40 frames of
// 20 ms sent in real time, 200 ms apart, each a voice-like sum of two tones;
// the client's frames are read and dropped meanwhile. "ready" comes
// `ready_after` after the hello.
void serve_utterances(ServerConnection& c, std::chrono::milliseconds ready_after) {
  if (c.read_hello().is_null()) return;
  for (auto ready_at = std::chrono::steady_clock::now() + ready_after;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ready_at - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto m = c.read(left);
    if ((m && m->closed()) || c.stopping()) return;
  }
  if (!c.send_json({{"type", "ready"}})) return;
  std::vector<int16_t> frame(320);
  uint64_t t = 0;
  auto next = std::chrono::steady_clock::now();
  int in_utterance = 0;
  for (;;) {
    // Read whatever the client sent until the next frame is due.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      auto m = c.read(left);
      if (m && m->closed()) return;
      if (c.stopping()) return;
    }
    if (in_utterance < 40) {
      for (auto& s : frame) {
        double x = static_cast<double>(t++) / 16000.0;
        s = static_cast<int16_t>(4000.0 * std::sin(2 * M_PI * 220 * x) + 2000.0 * std::sin(2 * M_PI * 660 * x));
      }
      if (!c.send_pcm(frame)) return;
      ++in_utterance;
      next += 20ms;
    } else {
      in_utterance = 0;
      next += 200ms;
    }
  }
}

struct ThreadFigure {
  std::string name;
  int count = 0;         // threads of that name
  double pct = 0;        // percent of one core
  double wakeups = 0;    // context switches per second
  double voluntary = 0;  // of which voluntary: the thread went to sleep
};

struct Window {
  double process_pct = 0;
  double children_pct = 0;
  std::vector<ThreadFigure> threads;                     // busiest first, by name
  std::vector<std::pair<std::string, double>> children;  // busiest first
};

Window measure(pid_t pid, double seconds) {
  auto t0 = std::chrono::steady_clock::now();
  uint64_t p0 = process_cpu_ns(pid);
  auto th0 = velmora::bench::thread_samples(pid);
  auto ch0 = velmora::bench::children_samples(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  uint64_t p1 = process_cpu_ns(pid);
  auto th1 = velmora::bench::thread_samples(pid);
  auto ch1 = velmora::bench::children_samples(pid);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Window w;
  w.process_pct = static_cast<double>(p1 - p0) / 1e9 / wall * 100.0;
  std::map<std::string, ThreadFigure> by_name;
  for (auto& [tid, s] : th1) {
    const bool known = th0.count(tid) != 0;
    auto& f = by_name[s.name];
    f.name = s.name;
    f.count += 1;
    f.pct += static_cast<double>(s.ns - (known ? th0[tid].ns : 0)) / 1e9 / wall * 100.0;
    f.wakeups += static_cast<double>(s.switches - (known ? th0[tid].switches : 0)) / wall;
    f.voluntary += static_cast<double>(s.voluntary - (known ? th0[tid].voluntary : 0)) / wall;
  }
  for (auto& kv : by_name) w.threads.push_back(kv.second);
  std::sort(w.threads.begin(), w.threads.end(), [](auto& a, auto& b) { return a.pct > b.pct; });
  std::map<std::string, double> ch_by_name;
  for (auto& [p, s] : ch1) {
    uint64_t before = ch0.count(p) ? ch0[p].ns : 0;
    double pct = static_cast<double>(s.ns - before) / 1e9 / wall * 100.0;
    ch_by_name[s.name] += pct;
    w.children_pct += pct;
  }
  for (auto& kv : ch_by_name) w.children.push_back(kv);
  std::sort(w.children.begin(), w.children.end(), [](auto& a, auto& b) { return a.second > b.second; });
  return w;
}

void print_window(const char* label, const Window& w) {
  std::printf("%-12s process %6.2f %%  children %5.2f %%  total %6.2f %%\n", label, w.process_pct, w.children_pct,
              w.process_pct + w.children_pct);
  // Every thread that used or woke measurably: percent of a core, context
  // switches per second and of those the voluntary ones (the thread slept and
  // was woken; the rest are preemptions, many on a loaded machine); threads
  // of one name summed, their number in brackets.
  for (const auto& t : w.threads) {
    if (t.pct < 0.01 && t.wakeups < 1.0) continue;
    std::string name = t.count > 1 ? t.name + " [" + std::to_string(t.count) + "]" : t.name;
    std::printf("    %-22s %6.2f %%  %7.1f switches/s  %7.1f wake-ups/s\n", name.c_str(), t.pct, t.wakeups,
                t.voluntary);
  }
  if (!w.children.empty()) {
    std::printf("  children:");
    for (auto& [n, pct] : w.children) std::printf(" %s %.2f%%", n.c_str(), pct);
    std::printf("\n");
  }
  std::fflush(stdout);
}

std::string load_average() {
  std::string s = read_text("/proc/loadavg");
  // The three averages only.
  size_t cut = 0;
  for (int i = 0; i < 3 && cut != std::string::npos; ++i) cut = s.find(' ', cut + (i ? 1 : 0));
  return cut == std::string::npos ? s : s.substr(0, cut);
}

fs::path log_path(const fs::path& home) { return home / "data" / "com.velmora.desktop" / "logs" / "velmora.log"; }

// The phase is forced to "ready": signed out, the sign-in window stops any run.
std::map<std::string, std::string> app_env(const fs::path& home) {
  return {{"VT_FORCE_PHASE", "ready"},
          {"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()}};
}

// The stored settings: the loopback server, and whether translation starts with the application.
void write_settings(const fs::path& home, bool autostart, const std::string& server_url) {
  fs::path dir = home / "data" / "com.velmora.desktop";
  fs::create_directories(dir);
  std::ofstream(dir / "settings.json") << "{\"settings\":{\"autostart\":" << (autostart ? "true" : "false")
                                       << ",\"serverUrl\":\"" << server_url << "\"}}";
}

// The streams' underruns and overruns as the application logged them: the
// first of a burst, then the burst's size ("x5 em 1.2 s"), by stream.
void print_xrun_bursts(const std::string& log) {
  std::printf("  xruns in the application's log (bursts, xruns):");
  for (const char* label : {"mic", "phones", "cable", "call"}) {
    const std::string tag = std::string("[audio:") + label + "] buffer ";
    uint64_t bursts = 0, xruns = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(tag);
      if (at == std::string::npos) continue;
      const auto x = line.find(" x", at + tag.size());
      if (x == std::string::npos) {
        ++bursts;
        ++xruns;
      } else {
        // The burst's size counts its first xrun again.
        xruns += std::strtoull(line.c_str() + x + 2, nullptr, 10) - 1;
      }
    }
    std::printf(" %s %llu, %llu;", label, static_cast<unsigned long long>(bursts),
                static_cast<unsigned long long>(xruns));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  double settle = 5;
  double ready_after = 0;
  std::vector<std::string> apps;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--settle" && i + 1 < argc) settle = std::atof(argv[++i]);
    else if (a == "--app" && i + 1 < argc) apps.push_back(argv[++i]);
    else if (a == "--ready-after" && i + 1 < argc) ready_after = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--settle N] [--app PATH] [--ready-after S]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("PULSE_SERVER") || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "run under scripts/with-services (a display and a private sound server are needed)\n");
    return 2;
  }
  if (apps.empty()) apps.push_back(VELMORA_APP_PATH);
  for (const auto& app : apps)
    if (!fs::exists(app)) {
      std::fprintf(stderr, "the application is not built: %s\n", app.c_str());
      return 2;
    }

  // The user's room: a sink made the default output, a source over its monitor
  // the default input, with a call application playing into it all along (the far side's
  // voice; silence here). The microphone capture records what it plays.
  velmora::test::TempDir scratch;
  auto pactl = [&scratch](std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    Child c = spawn(args, {}, scratch.path() / "pactl.txt");
    int st = 0;
    if (c.pid > 0) ::waitpid(c.pid, &st, 0);
    c.pid = -1;
    std::string out = read_text(scratch.path() / "pactl.txt");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  };
  const std::string room = pactl({"load-module", "module-null-sink", "sink_name=bench_room", "rate=48000"});
  // The microphone hears the room: a source over the sink's monitor (a monitor
  // itself is never taken for a microphone).
  const std::string mic =
      pactl({"load-module", "module-remap-source", "source_name=bench_mic", "master=bench_room.monitor"});
  pactl({"set-default-sink", "bench_room"});
  pactl({"set-default-source", "bench_mic"});
  Child call =
      spawn({"pacat", "--playback", "--raw", "--device=bench_room", "--latency-msec=40", "/dev/zero"}, {}, "/dev/null");

  FakeTranslationServer server;
  const auto ready_delay = std::chrono::milliseconds(std::lround(ready_after * 1000));
  server.on_connection([ready_delay](ServerConnection& c) { serve_utterances(c, ready_delay); });
  std::printf("CPU of the application (percent of one core) over %.0f s windows; load average %s\n", seconds,
              load_average().c_str());
  if (ready_after > 0) std::printf("the server answers \"ready\" %.1f s after each hello\n", ready_after);

  // Each build in turn, idle and then translating.
  auto run_app = [&](const std::string& app) -> bool {
    Window idle, busy;
    double arecord_pct = -1, pacat_pct = -1;
    if (apps.size() > 1) std::printf("-- %s\n", app.c_str());
    {
      velmora::test::TempDir home;
      write_settings(home.path(), false, server.url());
      Child a = spawn({app}, app_env(home.path()), home.path() / "output.txt");
      if (a.pid <= 0 ||
          !wait_for([&] { return read_text(log_path(home.path())).find("setup: done") != std::string::npos; }, 60s)) {
        std::fprintf(stderr, "the application did not start:\n%s\n", read_text(home.path() / "output.txt").c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(settle));
      idle = measure(a.pid, seconds);
      print_window("idle", idle);
      a.stop();
    }
    {
      velmora::test::TempDir home;
      write_settings(home.path(), true, server.url());
      const std::size_t hellos = server.hellos().size();
      const std::size_t bytes = server.binary_bytes();
      Child a = spawn({app}, app_env(home.path()), home.path() / "output.txt");
      bool streaming = a.pid > 0 && server.wait_until(
                                        [&](const FakeTranslationServer& s) {
                                          return s.hellos().size() >= hellos + 2 && s.binary_bytes() > bytes + 64000;
                                        },
                                        60s);
      if (!streaming) {
        std::fprintf(stderr, "the translation did not start:\n%s\n%s\n", read_text(home.path() / "output.txt").c_str(),
                     read_text(log_path(home.path())).c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(settle));
      // The anchor records the device the microphone capture opens, in the
      // format it opens it with, for the same window.
      Child rec = spawn(
          {"arecord", "-q", "-D", "default", "-f", "FLOAT_LE", "-c", "2", "-r", "48000", "-t", "raw", "/dev/null"}, {},
          home.path() / "arecord.txt");
      // Real-time audio from /dev/zero, paced by the server as pacat paces it.
      Child raw = spawn({"pacat", "--playback", "--raw", "--device=bench_room", "--format=s16le", "--rate=48000",
                         "--channels=2", "--latency-msec=40", "/dev/zero"},
                        {}, home.path() / "pacat.txt");
      uint64_t r0 = rec.pid > 0 ? process_cpu_ns(rec.pid) : 0;
      uint64_t p0 = raw.pid > 0 ? process_cpu_ns(raw.pid) : 0;
      auto t0 = std::chrono::steady_clock::now();
      busy = measure(a.pid, seconds);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (rec.pid > 0) arecord_pct = static_cast<double>(process_cpu_ns(rec.pid) - r0) / 1e9 / wall * 100.0;
      if (raw.pid > 0) pacat_pct = static_cast<double>(process_cpu_ns(raw.pid) - p0) / 1e9 / wall * 100.0;
      print_window("translating", busy);
      std::printf("%-12s process %6.2f %%  (arecord -D default, F32 stereo 48 kHz, same window)\n", "anchor",
                  arecord_pct);
      std::printf("%-12s process %6.2f %%  (raw pacat, s16le stereo 48 kHz, 40 ms, same window)\n", "anchor",
                  pacat_pct);
      std::printf("load average: %s\n", load_average().c_str());
      const std::size_t up = server.binary_bytes() - bytes;
      std::printf("  the server received %.1f s of microphone audio in all\n", static_cast<double>(up) / 32000.0);
      rec.stop();
      raw.stop();
      a.stop();
      print_xrun_bursts(read_text(log_path(home.path())));
    }

    double tools = 0;
    for (const auto& [n, pct] : busy.children)
      if (n == "pacat" || n == "parec") tools += pct;
    std::printf(
        "goals: idle %.2f %% (at most 0.3 %%) %s; translating %.2f %% (at most 5 %%) %s, pacat and parec %.2f %% "
        "(at most 8 %%) %s\n",
        idle.process_pct, idle.process_pct <= 0.3 ? "met" : "NOT met", busy.process_pct,
        busy.process_pct <= 5.0 ? "met" : "NOT met", tools, tools <= 8.0 ? "met" : "NOT met");
    return true;
  };
  int status = 0;
  for (const auto& app : apps)
    if (!run_app(app)) status = 1;

  call.stop();
  if (!mic.empty()) pactl({"unload-module", mic});
  if (!room.empty()) pactl({"unload-module", room});

  return status;
}
