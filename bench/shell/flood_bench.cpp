// A translation server that sends as fast as it likes, measured in the real
// application: every module wired as the executable wires it, its windows and
// pages, the demo back end signed in, translating against the stand-in
// translation server (tests/standin's program). For each rate (messages a
// second on each of the two lanes: live lines, sentences and readiness
// statuses in turn) the server floods for a while; meanwhile the bar's page
// asks the native side for the engine's state, one question after the other,
// and each answer's time from the page's question to the page having it is
// kept. Printed per rate: the answers (how many, median and longest; a
// question unanswered for 30 s ends the questions of that rate), and the
// resident memory (RSS) of the application's process and of its web processes
// before the flood, at its highest during it (read every 200 ms), at its end
// (when the server has sent the last message), and after a settling time.
//
// Run under scripts/with-services (a display and a sound server are needed):
//   scripts/with-services build/bench/shell/bench_shell_flood [--rates 1000,5000,10000] [--seconds N] [--settle N]
#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "app/startup.hpp"
#include "app/wiring.hpp"
#include "base/common/json.hpp"
#include "desktop/shell/gui_support.hpp"
#include "engine/engine.hpp"
#include "support/proc_usage.hpp"
#include "support/loopback/standin_process.hpp"
#include "support/tempdir.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Resident memory of a process, in MB (0 when it is gone).
double rss_mb(pid_t pid) {
  std::istringstream in(bench::read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Memory {
  double app = 0, web = 0;
};

Memory memory_now() {
  Memory m{rss_mb(getpid()), 0};
  for (const auto& [pid, c] : bench::children_samples(getpid()))
    if (c.name.starts_with("WebKitWebProces")) m.web += rss_mb(pid);
  return m;
}

std::vector<int> parse_rates(const std::string& s) {
  std::vector<int> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) out.push_back(std::stoi(part));
  return out;
}

shell::Shell* start_application() {
  app::wire_application();
  auto* app = new shell::Shell(app::build_context());
  if (!app->init_gtk()) return nullptr;
  app::manage_state(*app);
  app->on_window_event = [app](shell::Window& w, shell::WindowEvent& ev) { app::on_window_event(*app, w, ev); };
  app->invoke_handler = [app](shell::Invocation&& inv) { return app::invoke_handler(*app, std::move(inv)); };
  for (const auto& cfg : app->config().windows)
    if (!app->create_window(cfg)) return nullptr;
  for (auto* w : app->windows())
    if (!w->page_pending() && !test::wait_loaded(*w)) return nullptr;
  if (auto r = app::setup_app(*app); !r) {
    std::fprintf(stderr, "setup: %s\n", r.error().c_str());
    return nullptr;
  }
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> rates = {1000, 5000, 10000};
  int seconds = 10, settle = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rates") rates = parse_rates(argv[i + 1]);
    else if (a == "--seconds") seconds = std::stoi(argv[i + 1]);
    else if (a == "--settle") settle = std::stoi(argv[i + 1]);
  }
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr, "run under scripts/with-services\n");
    return 2;
  }

  // The stand-in server is a program of this build.
  setenv("VELMORA_BINARY_DIR", VELMORA_BUILD_FOLDER, 0);
  test::TempDir home;
  // Each lane: for each rate, once told to go, the flood; then it keeps serving.
  json steps = json::array();
  for (std::size_t i = 0; i < rates.size(); ++i) {
    steps.push_back({{"wait_file", (home.path() / ("go-" + std::to_string(i))).string()}});
    steps.push_back({{"flood",
                      {{"per_s", rates[i]},
                       {"ms", seconds * 1000},
                       {"messages",
                        {{{"type", "partial"}, {"text", "a live line, word {n}"}},
                         {{"type", "sentence"}, {"seq", "{n}"}, {"src", "a sentence {n}"}, {"dst", "uma frase {n}"}},
                         {{"type", "status"}, {"engine", "mt"}, {"state", "ready"}, {"stage", "ready"}}}}}}});
  }
  auto server = std::make_unique<test::Standin>(json{{"lanes", {{"out", steps}, {"in", steps}}}});
  test::Standin& standin = *server;
  for (auto end = Clock::now() + std::chrono::seconds(30); standin.url().empty() && Clock::now() < end;) usleep(20000);
  if (standin.url().empty()) {
    std::fprintf(stderr, "the stand-in server did not start\n");
    return 1;
  }

  const fs::path data = home.path() / "data" / "com.velmora.desktop";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"settings":{"onboardingDone":true,"myLang":"en","targetLang":"pt"}})";
  std::ofstream(data / "auth.json")
      << R"({"mock-user":"{\"id\":\"demo-user\",\"email\":\"demo@velmora.test\",\"accessToken\":\"stub-value\",\"name\":\"\",\"avatarUrl\":\"\"}"})";
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  setenv("LANGUAGE", "en_US", 1);
  setenv("VT_SUPABASE_URL", "", 1);
  setenv("VT_SUPABASE_ANON_KEY", "", 1);
  setenv("VT_SERVER_URL", standin.url().c_str(), 1);

  shell::Shell* app = start_application();
  if (!app) {
    std::fprintf(stderr, "the application did not start\n");
    return 1;
  }
  shell::Window& bar = *app->window("main");
  if (!test::pump_until([&] { return bar.is_visible(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the bar did not show\n");
    return 1;
  }
  auto started = test::run_js(bar, "return (await __VELMORA__.invoke('start_translation', {})).status");
  if (!started || !started->ok ||
      !test::pump_until([&] { return standin.events("hello").size() >= 2; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "translation did not start\n%s", standin.all().c_str());
    return 1;
  }
  // Settled, running: the figures before the first flood.
  test::pump_until([] { return false; }, std::chrono::seconds(settle));

  std::printf("%-8s %8s %10s %10s   %-31s %-31s\n", "msgs/s", "answers", "median ms", "longest ms",
              "app RSS MB: before/peak/end/after", "web RSS MB: before/peak/end/after");
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const Memory before = memory_now();
    // The highest memory while the server floods, read every 200 ms beside the
    // questions (which may wait long for their answers).
    Memory peak = before;
    std::atomic<bool> flooding{true};
    std::mutex peak_mu;
    std::thread sampler([&] {
      while (flooding) {
        const Memory m = memory_now();
        {
          std::lock_guard lock(peak_mu);
          peak.app = std::max(peak.app, m.app);
          peak.web = std::max(peak.web, m.web);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    std::ofstream(home.path() / ("go-" + std::to_string(i))) << "go";
    std::vector<double> answers_ms;
    bool unanswered = false;
    while (standin.events("flood").size() < 2 * (i + 1)) {
      const auto asked = Clock::now();
      auto r = test::run_js(bar, "return (await __VELMORA__.invoke('get_state', {})).status");
      if (!r || !r->ok) {
        unanswered = true;
        break;
      }
      answers_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
    // A question left unanswered: the flood is waited out before the next rate.
    test::pump_until([&] { return standin.events("flood").size() >= 2 * (i + 1); }, std::chrono::seconds(600));
    flooding = false;
    sampler.join();
    const Memory end = memory_now();
    test::pump_until([] { return false; }, std::chrono::seconds(settle));
    const Memory after = memory_now();
    std::sort(answers_ms.begin(), answers_ms.end());
    const double median = answers_ms.empty() ? 0 : answers_ms[answers_ms.size() / 2];
    const double longest = answers_ms.empty() ? 0 : answers_ms.back();
    char app_mem[64], web_mem[64];
    std::snprintf(app_mem, sizeof app_mem, "%.0f/%.0f/%.0f/%.0f", before.app, peak.app, end.app, after.app);
    std::snprintf(web_mem, sizeof web_mem, "%.0f/%.0f/%.0f/%.0f", before.web, peak.web, end.web, after.web);
    std::printf("%-8d %8zu %10.1f %10.1f%s  %-31s %-31s\n", rates[i], answers_ms.size(), median, longest,
                unanswered ? "+" : " ", app_mem, web_mem);
    std::fflush(stdout);
  }
  std::printf("(+: a question went unanswered for 30 s; msgs/s is per lane, two lanes)\n");
  engine::stop_engine_for_exit(*app, std::chrono::milliseconds(2000));
  app::stop_window_threads();
  app::remove_virtual_devices_at_exit();
  server.reset();  // the stand-in program ends with its reader
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
