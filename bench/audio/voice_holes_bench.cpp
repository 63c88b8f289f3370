// Holes in the translated voice on a loaded machine: a steady 1 kHz tone goes
// through the voice output as the audio thread opens it (playback queue,
// player, pipe writer, pacat into "velmora_voice") while parec records the
// virtual microphone "velmora_mic". The queue is kept well ahead, so a hole can
// only come from the path behind it; a hole is a run of digital silence in the
// recording. The machine is loaded with `stress-ng --cpu N` for the run.
//
// Run under scripts/with-services:
//   scripts/with-services build/bench/audio/audio_voice_holes_bench [--seconds 60] [--stress 8]
// Prints the load average before and after, the holes by length, the
// underruns the voice output counted, and how late a lone real-time thread
// woke meanwhile (the machine's own stalls).
#include "audio/stream/routing.hpp"
#include "audio/pulse/realtime.hpp"
#include "audio/sound_server/sys.hpp"
#include "audio/stream/audio_thread.hpp"
#include "base/common/spawn.hpp"
#include "latency_support.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::audio;
using namespace std::chrono_literals;
namespace la = velmora::sound_server;
using Clock = std::chrono::steady_clock;

namespace {

std::string loadavg() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Records a source at 16 kHz mono while asked to.
class Recorder {
 public:
  explicit Recorder(const std::string& source)
      : reader_({"parec", "--record", "--raw", "--device=" + source, "--format=s16le", "--rate=16000", "--channels=1",
                 "--latency-msec=20"},
                3200, [this](std::span<const int16_t> s, Clock::time_point) {
                  std::lock_guard g(mu_);
                  if (recording_) samples_.insert(samples_.end(), s.begin(), s.end());
                }) {}
  bool started() const { return reader_.started(); }
  void record(bool on) {
    std::lock_guard g(mu_);
    recording_ = on;
  }
  std::vector<int16_t> take() {
    std::lock_guard g(mu_);
    return std::move(samples_);
  }

 private:
  std::mutex mu_;
  bool recording_ = false;
  std::vector<int16_t> samples_;
  // Last: its thread goes first, before what it writes into.
  velmora::bench::ParecReader reader_;
};

// Runs of exact zeros of at least 2 ms (a 1 kHz tone at 16 kHz has no two zero
// samples in a row), in milliseconds.
std::vector<double> holes(const std::vector<int16_t>& s) {
  std::vector<double> out;
  size_t run = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == 0) {
      ++run;
      continue;
    }
    if (run >= 32) out.push_back(static_cast<double>(run) / 16.0);
    run = 0;
  }
  return out;
}

// The pid of this process's child of that name, or the id of its thread of that name.
pid_t find_child(const std::string& comm) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream f(e.path() / "stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && line.substr(open + 1, close - open - 1) == comm) return std::stoi(e.path().filename());
  }
  return -1;
}

pid_t find_thread(const std::string& comm) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string name;
    std::getline(f, name);
    if (name == comm) return std::stoi(e.path().filename());
  }
  return -1;
}

// Investigation knobs: a nice value, "rt" for SCHED_FIFO 5, or "audio" for
// what the application asks for its voice threads.
void set_priority(pid_t id, const std::string& how, const char* what) {
  if (how.empty() || id <= 0) return;
  if (how == "audio") {
    const bool ours = std::filesystem::exists("/proc/self/task/" + std::to_string(id));
    auto r = velmora::pulse::raise_audio_priority(ours ? ::getpid() : id, id);
    std::printf("%s (%d): %s\n", what, id, r ? r->c_str() : r.error().c_str());
    return;
  }
  int r;
  if (how == "rt") {
    sched_param p{};
    p.sched_priority = 5;
    r = ::sched_setscheduler(id, SCHED_FIFO | SCHED_RESET_ON_FORK, &p);
  } else {
    r = ::setpriority(PRIO_PROCESS, static_cast<id_t>(id), std::atoi(how.c_str()));
  }
  std::printf("%s (%d): priority %s%s\n", what, id, how.c_str(), r == 0 ? "" : " (refused)");
}

// pacat with the voice output's arguments and --verbose (its underruns on
// standard error), fed by a writer that always has the tone: what pacat and
// the server do on their own.
class FloorVoice {
 public:
  FloorVoice(const std::string& writer_prio, int latency_ms) {
    auto args = pacat_args("floor");
    args.insert(args.begin() + 1, "--verbose");
    for (auto& a : args)
      if (a.starts_with("--latency-msec=")) a = "--latency-msec=" + std::to_string(latency_ms);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = velmora::spawn_child(args, {.in = velmora::ChildStream::from(in[0]),
                                       .out = velmora::ChildStream::null(),
                                       .err = velmora::ChildStream::from(err[1])})
               .value_or(-1);
    ::close(in[0]);
    ::close(err[1]);
    fd_ = in[1];
    err_ = err[0];
    (void)::fcntl(fd_, F_SETPIPE_SZ, 4096);
    errors_ = std::thread([this] {
      std::string carry;
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) break;
        carry.append(buf, static_cast<size_t>(n));
        size_t at;
        while ((at = carry.find("underrun")) != std::string::npos) {
          underruns_.fetch_add(1);
          carry.erase(0, at + 8);
        }
        if (carry.size() > 16) carry.erase(0, carry.size() - 16);
      }
    });
    writer_ = std::thread([this, writer_prio] {
      if (writer_prio == "rt") {
        sched_param p{};
        p.sched_priority = 5;
        ::sched_setscheduler(0, SCHED_FIFO, &p);
      } else if (!writer_prio.empty()) {
        ::setpriority(PRIO_PROCESS, 0, std::atoi(writer_prio.c_str()));
      }
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::vector<int16_t> buf(960);
      uint64_t t = 0;
      for (;;) {
        for (size_t i = 0; i < 480; ++i, ++t)
          buf[2 * i] = buf[2 * i + 1] =
              static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 1000.0 * t / 48000.0)));
        if (::write(fd_, buf.data(), buf.size() * 2) <= 0) break;
      }
    });
  }
  ~FloorVoice() {
    kill_and_reap(pid_);
    if (writer_.joinable()) writer_.join();
    if (errors_.joinable()) errors_.join();
    ::close(fd_);
    ::close(err_);
  }
  pid_t pid() const { return pid_; }
  uint64_t underruns() const { return underruns_.load(); }

 private:
  pid_t pid_ = -1;
  int fd_ = -1, err_ = -1;
  std::atomic<uint64_t> underruns_{0};
  std::thread writer_, errors_;
};

// The machine's own stalls: a real-time thread that sleeps 1 ms at a time and
// notes how late it wakes. Nothing in the voice path can ride out a stall
// longer than its buffer; on a virtual machine whose processors the host takes
// away, even this thread stalls.
class StallProbe {
 public:
  StallProbe() {
    thread_ = std::thread([this] {
      sched_param p{};
      p.sched_priority = 5;
      realtime_ = ::sched_setscheduler(0, SCHED_RR, &p) == 0;
      while (!stop_.load()) {
        const auto before = Clock::now();
        std::this_thread::sleep_for(1ms);
        const double late = std::chrono::duration<double, std::milli>(Clock::now() - before).count() - 1.0;
        std::lock_guard g(mu_);
        if (!counting_) continue;
        worst_ = std::max(worst_, late);
        if (late > 20.0) ++over20_;
        if (late > 40.0) ++over40_;
      }
    });
  }
  ~StallProbe() {
    stop_ = true;
    thread_.join();
  }
  void count(bool on) {
    std::lock_guard g(mu_);
    counting_ = on;
  }
  void print() {
    std::lock_guard g(mu_);
    std::printf(
        "a lone %s thread sleeping 1 ms woke late by over 20 ms %d times, over 40 ms %d times (worst %.1f ms)\n",
        realtime_ ? "real-time" : "normal (real time refused)", over20_, over40_, worst_);
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  bool counting_ = false;
  bool realtime_ = false;
  int over20_ = 0, over40_ = 0;
  double worst_ = 0;
};

pid_t start_stress(int cpus, int seconds) {
  return velmora::spawn_child(
             {"stress-ng", "--cpu", std::to_string(cpus), "--timeout", std::to_string(seconds) + "s", "--quiet"},
             {.out = velmora::ChildStream::null(), .err = velmora::ChildStream::null()})
      .value_or(-1);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int stress = 8;
  std::string pacat_prio, writer_prio;
  bool floor = false;
  int latency = 40;
  std::string server_prio;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--pacat" && i + 1 < argc) pacat_prio = argv[++i];
    else if (a == "--writer" && i + 1 < argc) writer_prio = argv[++i];
    else if (a == "--floor") floor = true;
    else if (a == "--latency" && i + 1 < argc) latency = std::atoi(argv[++i]);
    else if (a == "--server" && i + 1 < argc) server_prio = argv[++i];
    else if (a == "--stress" && i + 1 < argc) stress = std::max(0, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr,
                   "usage: %s [--seconds N] [--stress CPUS] [--latency MS --floor] [--writer|--pacat|--server "
                   "PRIORITY]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!velmora::bench::have_sound_server()) return 2;
  if (auto r = la::create_virtual_devices(); !r) {
    std::fprintf(stderr, "virtual devices: %s\n", r.error().c_str());
    return 1;
  }
  Recorder mic(la::kMicSource);
  if (!mic.started()) {
    std::fprintf(stderr, "parec did not start\n");
    return 1;
  }

  AudioThreadState st;
  st.host = audio_host();
  st.config.voice_queue = new_playback_queue();
  st.config.voice_gains = new_output_gains(true, 1.0f, 1.0f);
  auto& q = *st.config.voice_queue;
  // The tone, kept 1 to 2 s ahead of the player: the feeder may starve too.
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    std::vector<int16_t> f(320);
    uint64_t t = 0;
    while (!stop) {
      while (queued_samples(q) < 32000) {
        for (auto& s : f) s = velmora::bench::tone_at(t++);
        append_samples(q, f);
      }
      std::this_thread::sleep_for(200ms);
    }
  });
  std::optional<FloorVoice> fv;
  if (floor) {
    fv.emplace(writer_prio, latency);
  } else if (auto r = open_voice_output(st); !r) {
    std::fprintf(stderr, "voice output: %s\n", r.error().c_str());
    return 1;
  }
  // Until the tone plays through.
  std::this_thread::sleep_for(2500ms);
  set_priority(fv ? fv->pid() : find_child("pacat"), pacat_prio, "pacat");
  if (!fv) set_priority(find_thread("vt-pipe-cable"), writer_prio, "writer");
  if (!server_prio.empty()) {
    std::ifstream pidf(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pulse/pid");
    pid_t sp = -1;
    pidf >> sp;
    set_priority(sp, server_prio, "sound server's main thread");
  }
  const uint64_t f0 = fv ? fv->underruns() : 0;

  std::printf("holes in %s: 1 kHz tone for %d s, stress-ng --cpu %d\n", la::kMicSource, seconds, stress);
  std::printf("load average before: %s\n", loadavg().c_str());
  pid_t load = stress > 0 ? start_stress(stress, seconds + 5) : -1;
  if (stress > 0 && load <= 0) std::printf("(stress-ng is not installed: no extra load)\n");
  std::this_thread::sleep_for(2s);
  // The audio thread's watch step brings pacat's underrun reports into the
  // queue's count every 500 ms; so does this loop.
  report_stream_xruns(st);
  const uint64_t u0 = q.underruns.load();
  StallProbe stalls;
  stalls.count(true);
  mic.record(true);
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
       std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(500ms);
    report_stream_xruns(st);
  }
  mic.record(false);
  stalls.count(false);
  report_stream_xruns(st);
  const uint64_t queue_underruns = q.underruns.load() - u0;
  const uint64_t floor_underruns = fv ? fv->underruns() - f0 : 0;
  std::printf("load average after:  %s\n", loadavg().c_str());
  if (load > 0) {
    ::kill(load, SIGTERM);
    int status = 0;
    ::waitpid(load, &status, 0);
  }
  stop = true;
  feeder.join();
  st.voice.reset();
  fv.reset();
  la::remove_virtual_devices();

  auto s = mic.take();
  auto h = holes(s);
  std::sort(h.begin(), h.end());
  size_t over20 = static_cast<size_t>(std::count_if(h.begin(), h.end(), [](double ms) { return ms > 20.0; }));
  std::printf("recorded %.1f s; holes of 2 ms or more: %zu (over 20 ms: %zu)", static_cast<double>(s.size()) / 16000.0,
              h.size(), over20);
  if (!h.empty()) std::printf("; median %.1f ms, longest %.1f ms", h[h.size() / 2], h.back());
  std::printf("\nunderruns counted by the voice queue: %llu\n", static_cast<unsigned long long>(queue_underruns));
  if (floor) std::printf("underruns pacat reported: %llu\n", static_cast<unsigned long long>(floor_underruns));
  stalls.print();
  std::printf("goal: no hole over 20 ms: %s\n", over20 == 0 ? "met" : "NOT met");
  return 0;
}
