// A stand-in translation server as a program of its own, for tests that drive
// the whole application (its views included) against a loopback peer: the
// application reaches it through VT_SERVER_URL.
//
//   velmora_translation_standin [--port N] [--script FILE | --script-json TEXT]
//
// It prints one JSON object per line on stdout: first {"event":"listening",
// "url","port"}, then what it sees and does ("connection", "hello" (without the
// token), "audio" (the first frame and every 50th, with running counts), "text",
// "sent", "closed"). It runs until SIGTERM or SIGINT.
//
// The script is JSON: {"ready": {extra fields of the "ready" answer},
// "lanes": {"out": [steps], "in": [steps], "room": [steps], "default": [steps]}}.
// A connection picks its steps by the hello's "mode" (else "default"), answers
// "ready", runs the steps, then keeps serving (stats, bye) until the peer closes.
// Steps:
//   {"send": {message}}        a text message; strings "{n}" inside repeats take
//                              the iteration number (a string that is exactly
//                              "{n}" becomes the number)
//   {"send_text": "text"}      a text frame as it stands, JSON or not ("{n}"
//                              as in "send")
//   {"sleep_ms": N}            waits, still reading and answering
//   {"wait_audio": BYTES}      waits until this connection has received that
//                              many bytes of audio
//   {"wait_file": PATH}        waits, still reading and answering, until the
//                              file exists (the test's go-ahead for what follows)
//   {"tone": {"ms", "hz", "level"}}  translated voice: 16 kHz 16-bit PCM sent in
//                              20 ms frames at real-time pace
//   {"repeat": {"count", "every_ms", "steps"}}  runs the steps count times, one
//                              round every every_ms (no drift)
//   {"flood": {"per_s", "ms", "messages"}}  sends the messages in turn, per_s
//                              of them a second (in 10 ms batches, no drift)
//                              for ms; "{n}" is the running message number
//                              (from 1). Reported once, at its end:
//                              {"event":"flood","index","sent"} (sent is also
//                              the number of the last message)
//   {"close": true}            ends the connection with a close frame
#include "support/loopback/translation_server.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using velmora::test::ServerConnection;
using Clock = std::chrono::steady_clock;

std::mutex out_mu;

void report(json line) {
  std::lock_guard lock(out_mu);
  std::cout << line.dump() << '\n' << std::flush;
}

// Checks a list of steps once, before the server opens, so that a mistake in a
// script is an error at start rather than a silent connection later.
std::string check_steps(const json& steps, const std::string& where) {
  if (!steps.is_array()) return where + ": steps must be a list";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const json& s = steps[i];
    std::string at = where + "[" + std::to_string(i) + "]";
    if (!s.is_object() || s.size() != 1) return at + ": a step is an object with exactly one key";
    const std::string key = s.begin().key();
    const json& v = s.begin().value();
    if (key == "send") {
      if (!v.is_object()) return at + ": send takes a message object";
    } else if (key == "send_text") {
      if (!v.is_string()) return at + ": send_text takes a text";
    } else if (key == "sleep_ms" || key == "wait_audio") {
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<long long>() >= 0))
        return at + ": " + key + " takes a whole number of at least 0";
    } else if (key == "wait_file") {
      if (!v.is_string() || v.get<std::string>().empty()) return at + ": wait_file takes a file path";
    } else if (key == "tone") {
      if (!v.is_object() || !v.value("ms", json()).is_number() || v["ms"].get<double>() <= 0)
        return at + ": tone needs a positive ms";
      for (const char* k : {"hz", "level"})
        if (v.contains(k) && !v[k].is_number()) return at + ": tone " + k + " must be a number";
    } else if (key == "repeat") {
      if (!v.is_object() || !v.value("count", json()).is_number_integer() || v["count"].get<long long>() < 0)
        return at + ": repeat needs a count of at least 0";
      if (v.contains("every_ms") && (!v["every_ms"].is_number() || v["every_ms"].get<double>() < 0))
        return at + ": repeat every_ms must be a number of at least 0";
      if (auto e = check_steps(v.value("steps", json()), at + ".steps"); !e.empty()) return e;
    } else if (key == "flood") {
      if (!v.is_object() || !v.value("per_s", json()).is_number_unsigned() || v["per_s"].get<long long>() <= 0)
        return at + ": flood needs a per_s of at least 1";
      if (!v.value("ms", json()).is_number_unsigned()) return at + ": flood needs ms";
      const json& ms = v.value("messages", json());
      if (!ms.is_array() || ms.empty()) return at + ": flood needs a list of messages";
      for (const json& m : ms)
        if (!m.is_object()) return at + ": flood messages are objects";
    } else if (key == "close") {
    } else {
      return at + ": unknown step \"" + key + "\"";
    }
  }
  return {};
}

std::string check_script(const json& script) {
  if (!script.is_object()) return "the script must be a JSON object";
  if (script.contains("ready") && !script["ready"].is_object()) return "ready: must be an object";
  if (script.contains("lanes")) {
    if (!script["lanes"].is_object()) return "lanes: must be an object";
    for (auto& [lane, steps] : script["lanes"].items())
      if (auto e = check_steps(steps, "lanes." + lane); !e.empty()) return e;
  }
  for (auto& [key, _] : script.items())
    if (key != "ready" && key != "lanes") return "unknown key \"" + key + "\"";
  return {};
}

json substitute(const json& v, long long n) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s == "{n}") return n;
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      if (s.compare(i, 3, "{n}") == 0) {
        out += std::to_string(n);
        i += 3;
      } else {
        out += s[i++];
      }
    }
    return out;
  }
  if (v.is_object() || v.is_array()) {
    json c = v;
    for (auto it = c.begin(); it != c.end(); ++it) *it = substitute(*it, n);
    return c;
  }
  return v;
}

// One connection's run: reads and answers while the steps wait.
class Run {
 public:
  Run(ServerConnection& c) : c_(c) {}

  // Reads frames until the deadline or the condition; false when the
  // connection ended (closed, bye, or the server stops).
  template <class Cond>
  bool pump(Clock::time_point deadline, Cond done) {
    for (;;) {
      if (done()) return true;
      auto now = Clock::now();
      if (now >= deadline) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      auto m = c_.read(std::min<std::chrono::milliseconds>(left + 1ms, 200ms));
      if (!m) {
        if (c_.stopping()) return false;
        continue;
      }
      if (m->closed()) return false;
      if (m->is_binary()) {
        ++frames_;
        bytes_ += m->data.size();
        if (frames_ == 1 || frames_ % 50 == 0)
          report({{"event", "audio"}, {"index", c_.index()}, {"frames", frames_}, {"bytes", bytes_}});
        continue;
      }
      json j = m->json();
      std::string type = j.is_object() ? j.value("type", "") : "";
      if (type == "stats") {
        c_.send_json({{"type", "stats"}, {"latency_ms", 120}});
        continue;
      }
      report({{"event", "text"}, {"index", c_.index()}, {"message", j.is_null() ? json(m->data) : j}});
      if (type == "bye") {
        c_.send_json({{"type", "bye"}});
        c_.close();
        return false;
      }
    }
  }

  bool sleep_until(Clock::time_point t) {
    return pump(t, [] { return false; });
  }

  bool steps(const json& list, long long n) {
    for (const json& s : list) {
      const std::string key = s.begin().key();
      const json& v = s.begin().value();
      if (key == "send") {
        json msg = substitute(v, n);
        if (!c_.send_json(msg)) return false;
        report({{"event", "sent"}, {"index", c_.index()}, {"type", msg.value("type", "")}});
      } else if (key == "send_text") {
        const json text = substitute(v, n);
        if (!c_.send_text(text.is_string() ? text.get<std::string>() : text.dump())) return false;
      } else if (key == "sleep_ms") {
        if (!sleep_until(Clock::now() + std::chrono::milliseconds(v.get<long long>()))) return false;
      } else if (key == "wait_audio") {
        auto want = v.get<std::size_t>();
        if (!pump(Clock::time_point::max(), [&] { return bytes_ >= want; })) return false;
      } else if (key == "wait_file") {
        const std::filesystem::path file = v.get<std::string>();
        if (!pump(Clock::time_point::max(), [&] { return std::filesystem::exists(file); })) return false;
      } else if (key == "tone") {
        if (!tone(v)) return false;
      } else if (key == "repeat") {
        auto count = v["count"].get<long long>();
        auto every = std::chrono::microseconds(static_cast<long long>(v.value("every_ms", 0.0) * 1000));
        auto start = Clock::now();
        for (long long i = 1; i <= count; ++i) {
          if (!steps(v["steps"], i)) return false;
          if (i < count && !sleep_until(start + every * i)) return false;
        }
      } else if (key == "flood") {
        if (!flood(v)) return false;
      } else if (key == "close") {
        c_.close();
        return false;
      }
    }
    return true;
  }

  void serve_on() {
    pump(Clock::time_point::max(), [] { return false; });
  }

 private:
  // Messages as fast as asked, in 10 ms batches on a fixed schedule; still
  // reading and answering between batches.
  bool flood(const json& v) {
    const auto per_s = v["per_s"].get<long long>();
    const auto total_ms = v["ms"].get<long long>();
    const json& list = v["messages"];
    const auto start = Clock::now();
    long long n = 0;
    for (long long batch = 1; batch * 10 <= total_ms; ++batch) {
      for (const long long due = per_s * batch / 100; n < due; ++n) {
        if (!c_.send_json(substitute(list[static_cast<std::size_t>(n) % list.size()], n + 1))) return false;
      }
      if (!sleep_until(start + std::chrono::milliseconds(10) * batch)) return false;
    }
    report({{"event", "flood"}, {"index", c_.index()}, {"sent", n}});
    return true;
  }

  bool tone(const json& v) {
    double ms = v["ms"].get<double>();
    double hz = v.value("hz", 440.0);
    double level = std::clamp(v.value("level", 0.3), 0.0, 1.0);
    constexpr int kRate = 16000, kFrame = 320;  // 20 ms
    auto total = static_cast<long long>(ms * kRate / 1000);
    auto start = Clock::now();
    std::vector<std::int16_t> frame;
    for (long long done = 0, k = 0; done < total; ++k) {
      frame.clear();
      for (int i = 0; i < kFrame && done < total; ++i, ++done)
        frame.push_back(static_cast<std::int16_t>(
            std::lround(level * 32767 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(done) / kRate))));
      if (!c_.send_pcm(frame)) return false;
      if (!sleep_until(start + std::chrono::milliseconds(20) * (k + 1))) return false;
    }
    return true;
  }

  ServerConnection& c_;
  long long frames_ = 0;
  std::size_t bytes_ = 0;
};

int usage(const std::string& why) {
  std::cerr << "velmora_translation_standin: " << why << "\n"
            << "usage: velmora_translation_standin [--port N] [--script FILE | --script-json TEXT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0;
  json script = json::object();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--port" || a == "--script" || a == "--script-json") && i + 1 >= argc) return usage(a + " needs a value");
    if (a == "--port") {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (!end || *end || port < 0 || port > 65535) return usage("bad port \"" + std::string(argv[i]) + "\"");
    } else if (a == "--script" || a == "--script-json") {
      std::string text;
      if (a == "--script") {
        std::ifstream f(argv[++i]);
        if (!f) return usage("cannot read the script file \"" + std::string(argv[i]) + "\"");
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
      } else {
        text = argv[++i];
      }
      script = json::parse(text, nullptr, false);
      if (script.is_discarded()) return usage("the script is not valid JSON");
    } else {
      return usage("unknown argument \"" + a + "\"");
    }
  }
  if (auto e = check_script(script); !e.empty()) return usage("script: " + e);

  // Signals are taken by sigwait below, never by a handler on another thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<velmora::test::FakeTranslationServer> server;
  try {
    velmora::test::TranslationServerOptions opts;
    opts.port = static_cast<std::uint16_t>(port);
    server = std::make_unique<velmora::test::FakeTranslationServer>(opts);
  } catch (const std::exception& e) {
    std::cerr << "velmora_translation_standin: cannot listen on port " << port << ": " << e.what() << "\n";
    return 1;
  }
  json ready_extra = script.value("ready", json::object());
  json lanes = script.value("lanes", json::object());
  server->on_connection([ready_extra, lanes](ServerConnection& c) {
    report({{"event", "connection"}, {"index", c.index()}});
    json hello = c.read_hello();
    if (!hello.is_object()) {
      report({{"event", "closed"}, {"index", c.index()}, {"reason", "no hello"}});
      return;
    }
    json shown = hello;
    shown.erase("token");  // never printed: logs of test runs are kept
    report({{"event", "hello"}, {"index", c.index()}, {"hello", shown}});
    json ready = {{"type", "ready"}};
    for (auto& [k, v] : ready_extra.items()) ready[k] = v;
    if (!c.send_json(ready)) return;
    std::string mode = hello.contains("mode") && hello["mode"].is_string() ? hello["mode"].get<std::string>() : "";
    json steps = lanes.contains(mode) ? lanes[mode] : lanes.value("default", json::array());
    Run run(c);
    if (run.steps(steps, 0)) run.serve_on();
    report({{"event", "closed"}, {"index", c.index()}});
  });
  report({{"event", "listening"}, {"url", server->url()}, {"port", server->port()}});

  int sig = 0;
  sigwait(&set, &sig);
  server->stop();
  return 0;
}
