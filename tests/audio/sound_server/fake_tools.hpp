/*
 * Stands in for the sound server in tests: they set the public fields, hand the object to the code
 * as a SoundTools and read back the modules, the defaults and the recorded calls. Created devices
 * have no list of their own; sinks() and sources() work their names out of the loaded modules at
 * each listing, so a load or unload shows in the next one. A mutex guards the pactl runs and the
 * counters, but tests touch the fields without it, so that has to happen before threads start or
 * after they are joined.
 */
#pragma once
// A sound server in memory that answers pactl the way pactl prints: short
// listings of sinks, sources and modules, info, module loads and unloads.
#include "audio/sound_server/sys.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::test {

class FakePulse : public sound_server::SoundTools {
 public:
  struct Module {
    uint32_t index;
    std::string name;
    std::string args;
  };

  // A name that is not in the map counts as missing. Turning pactl off here makes every run_pactl
  // fail as well.
  std::map<std::string, bool> tools{{"pactl", true}, {"pacat", true}, {"parec", true}};
  bool server_up = true;
  std::string server_name = "pulseaudio";
  std::string server_version = "16.1";
  std::vector<std::string> base_sinks{"auto_null"};
  std::vector<std::string> base_sources{"auto_null.monitor", "alsa_input.usb"};
  std::vector<Module> modules;
  std::string default_sink = "auto_null";
  std::string default_source = "alsa_input.usb";
  std::set<std::string> failing_loads;  // module names whose load fails
  bool fail_module_listing = false;
  std::chrono::milliseconds load_delay{0};
  // Counts up with each load and is not reused after an unload, so four loads on a new fake get 20
  // to 23.
  uint32_t next_index = 20;
  // Where instances sharing this server keep their claims (empty: nowhere).
  std::string instances;

  std::vector<std::vector<std::string>> calls;
  // Called first thing by every pactl run, outside the fake's lock (a test
  // holds a run there).
  std::function<void(const std::vector<std::string>&)> on_call;

  std::string instances_dir() override { return instances; }

  bool tool_runs(const std::string& name) override {
    std::lock_guard lock(mu_);
    tool_checks.push_back(name);
    auto it = tools.find(name);
    return it != tools.end() && it->second;
  }
  std::vector<std::string> tool_checks;

  std::optional<std::string> run_pactl(const std::vector<std::string>& a) override {
    if (on_call) on_call(a);
    std::unique_lock lock(mu_);
    calls.push_back(a);
    // The run is in calls by now, so pactl_calls() counts failed runs too.
    if (!tools["pactl"] || !server_up) return std::nullopt;
    if (a == std::vector<std::string>{"info"}) {
      return "Server String: /run/pulse/native\nServer Name: " + server_name + "\nServer Version: " + server_version +
             "\nDefault Sink: " + default_sink + "\nDefault Source: " + default_source + "\n";
    }
    if (a.size() == 3 && a[0] == "list" && a[1] == "short") {
      std::string out;
      uint32_t i = 0;
      if (a[2] == "sinks")
        for (auto& s : sinks())
          out += std::to_string(i++) + "\t" + s + "\tmodule-null-sink.c\ts16le 2ch 44100Hz\tIDLE\n";
      else if (a[2] == "sources")
        for (auto& s : sources()) out += std::to_string(i++) + "\t" + s + "\tmodule.c\ts16le 2ch 44100Hz\tIDLE\n";
      else if (a[2] == "modules") {
        if (fail_module_listing) return std::nullopt;
        for (auto& m : modules) out += std::to_string(m.index) + "\t" + m.name + "\t" + m.args + "\t\n";
      }
      return out;
    }
    if (a.size() >= 2 && a[0] == "load-module") {
      if (failing_loads.count(a[1])) return std::nullopt;
      if (load_delay.count()) {
        // Other threads can list during the sleep and do not see the module yet, which opens the
        // gap a double load needs.
        lock.unlock();
        std::this_thread::sleep_for(load_delay);
        lock.lock();
      }
      std::string args;
      for (size_t k = 2; k < a.size(); ++k) args += (k > 2 ? " " : "") + a[k];
      modules.push_back({next_index, a[1], args});
      return std::to_string(next_index++) + "\n";
    }
    if (a.size() == 2 && a[0] == "unload-module") {
      for (auto it = modules.begin(); it != modules.end(); ++it)
        if (std::to_string(it->index) == a[1]) {
          modules.erase(it);
          return "";
        }
      return std::nullopt;
    }
    if (a.size() == 2 && a[0] == "set-default-sink") {
      default_sink = a[1];
      return "";
    }
    if (a.size() == 2 && a[0] == "set-default-source") {
      default_source = a[1];
      return "";
    }
    return std::nullopt;
  }

  // Counts attempts from calls, not from modules: a load that failed counts, a module the test
  // pushed in by hand does not.
  size_t loads(const std::string& module) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& c : calls)
      if (c.size() >= 2 && c[0] == "load-module" && c[1] == module) ++n;
    return n;
  }
  size_t pactl_calls() {
    std::lock_guard lock(mu_);
    return calls.size();
  }

 private:
  // Takes the text after the first "key=" up to the next space, or to the end. For
  // "sink_name=velmora_voice rate=48000" the space is at 23, so 23 - 0 - 9 - 1 = 13 characters
  // from position 10 give velmora_voice. A missing key gives an empty string.
  static std::string arg_value(const std::string& args, const std::string& key) {
    auto p = args.find(key + "=");
    if (p == std::string::npos) return {};
    auto e = args.find(' ', p);
    return args.substr(p + key.size() + 1, e == std::string::npos ? std::string::npos : e - p - key.size() - 1);
  }
  // Called with mu_ held; one thread cannot lock a std::mutex twice, so this and sources() must
  // not lock it.
  std::vector<std::string> sinks() {
    auto out = base_sinks;
    for (auto& m : modules)
      if (m.name == "module-null-sink") out.push_back(arg_value(m.args, "sink_name"));
    return out;
  }
  std::vector<std::string> sources() {
    auto out = base_sources;
    for (auto& m : modules) {
      // A null sink brings its monitor as a source, named after the sink.
      if (m.name == "module-null-sink") out.push_back(arg_value(m.args, "sink_name") + ".monitor");
      if (m.name == "module-remap-source") out.push_back(arg_value(m.args, "source_name"));
    }
    return out;
  }
  std::mutex mu_;
};

}  // namespace velmora::test
