// The bar page in the real shell, as the bar benchmarks drive it: the embedded
// page "index.html" in a window made like the application's "main"
// (transparent, undecorated, always on top), fed by the native side's own
// events, its commands answered as the application answers them (the default
// settings, an engine status that, while running, moves as a live one does,
// the bar size applied within the application's clamps), and captions at a
// steady rate ("vt://event": four growing partials, then the finished
// sentence, with its voice's start and end when `voice` is set).
#pragma once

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

namespace velmora::bench::bar {

using namespace velmora::shell;

// This process's children by the start of their name ("WebKitWebProces",
// "WebKitNetworkPr": the kernel keeps 15 characters).
inline std::vector<pid_t> children_named(const std::string& prefix) {
  std::vector<pid_t> out;
  for (const auto& [pid, c] : velmora::bench::children_samples(getpid()))
    if (c.name.starts_with(prefix)) out.push_back(pid);
  return out;
}

inline double cpu_of(const std::vector<pid_t>& pids) {
  double s = 0;
  for (pid_t p : pids) s += velmora::bench::process_cpu_s(p);
  return s;
}

struct Shares {
  double web = 0, ui = 0, network = 0;
  // What the window drew of the page: pictures a second and the pixels of each (its changed area).
  double draws = 0, pixels = 0;
  // The web process's threads by name: share of a core and wake-ups a second.
  std::map<std::string, std::pair<double, double>> threads;
};

inline std::map<pid_t, velmora::bench::Sample> thread_samples_of(const std::vector<pid_t>& pids) {
  std::map<pid_t, velmora::bench::Sample> all;
  for (pid_t p : pids) all.merge(velmora::bench::thread_samples(p));
  return all;
}

// What the page's engine picture reads: the status record the application
// sends, with the live fields of a run that hears speech.
inline ojson engine_status(bool running, double sent_s, int tick) {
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
  bool voice = false;                // each sentence also brings its voice's "audio_start" and "audio_end"
  // The view's pictures as the window draws them (the area the page changed, as the web process sent it).
  struct Damage {
    long draws = 0;
    double pixels = 0;
  } damage;

  bool open() {
    AppConfig c;
    c.identifier = "com.velmora.desktop.bench";
    c.pages = pages;
    c.composited = composited;
    c.webview_data_dir = (dir.path() / "webview").string();
    c.permitted_labels = {"main"};
    c.window_ops = {"show", "hide", "set_title", "start_dragging", "outer_position", "current_monitor", "set_opacity"};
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
    g_signal_connect(GTK_WIDGET(bar->web_view()), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer d) {
                       auto* dmg = static_cast<Damage*>(d);
                       ++dmg->draws;
                       if (cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(cr)) {
                         if (list->status == CAIRO_STATUS_SUCCESS)
                           for (int i = 0; i < list->num_rectangles; ++i)
                             dmg->pixels += list->rectangles[i].width * list->rectangles[i].height;
                         cairo_rectangle_list_destroy(list);
                       }
                       return FALSE;
                     }),
                     &damage);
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
    if (voice && i % 5 == 0) {
      shell->emit("vt://event", ojson{{"direction", "out"}, {"event", {{"type", "audio_start"}, {"seq", seq}}}});
      shell->emit("vt://event",
                  ojson{{"direction", "out"}, {"event", {{"type", "audio_end"}, {"seq", seq}, {"duration_s", 1.5}}}});
    }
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
    const double w0 = cpu_of(web), n0 = cpu_of(net), u0 = velmora::bench::process_cpu_s(getpid());
    const auto threads0 = thread_samples_of(web);
    const auto t0 = std::chrono::steady_clock::now();
    const Damage d0 = damage;
    calls.clear();
    run_loop(seconds, tick_ms);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Shares s{(cpu_of(web) - w0) / wall * 100,
             (velmora::bench::process_cpu_s(getpid()) - u0) / wall * 100,
             (cpu_of(net) - n0) / wall * 100,
             static_cast<double>(damage.draws - d0.draws) / wall,
             damage.draws > d0.draws ? (damage.pixels - d0.pixels) / static_cast<double>(damage.draws - d0.draws) : 0,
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

}  // namespace velmora::bench::bar
