// The microphone's echo canceller on a real sound server, as the audio thread
// runs it: the headphones are a real output stream whose player feeds the
// echo tap, the microphone a real input stream, and the echo stage works
// between them in 20 ms blocks. The speech is made here (syllables of a
// voiced sound, each side with its own pitch, in phrases and pauses), so the
// run needs no speech tools. Two cases of `--seconds` each:
//  - headphones: the other side plays into a sink the microphone does not
//    hear, the user talks into the room the microphone hears, the two
//    overlapping now and then. With no echo at all, every 10 ms frame of the
//    user's voice that leaves the canceller more than 3 dB below how it came
//    in (the output taken as late as the canceller delays it, measured over
//    the run) is the user's voice cut; counted while the other side talks
//    (double-talk) and while it does not;
//  - echo: the other side plays into the room itself, so the microphone hears
//    it at full level (a strong echo path), the user silent: the echo
//    removed in each second of the other side's speech after the first 5 s.
// Beside both: the headphones' underruns, the canceller's switches between
// its normal mode and its mode for a stalled reference, and the share of the
// frames it ran in the latter.
//
// Run under the test services, beside a CPU load on the same two cores:
//   taskset -c 0,1 stress-ng --cpu 6 &
//   taskset -c 0,1 scripts/with-services build/bench/audio/audio_echo_server_bench [--seconds 30]
#include "audio/devices/devices.hpp"
#include "audio/devices/pulse_host.hpp"
#include "audio/processing/aec.hpp"
#include "audio/sound_server/sys.hpp"
#include "audio/stream/outputs.hpp"
#include "audio/stream/playback.hpp"
#include "audio/stream/routing.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::audio;
namespace ss = velmora::sound_server;

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kFrame = kRate / 100;
constexpr size_t kBlock = 2 * kFrame;

// A voice at `f0`: syllables of 120-350 ms (ten harmonics, falling in level,
// under a smooth envelope) 40-120 ms apart in phrases of 1.5-3.5 s, with
// pauses of 0.6-2 s between phrases; 16 kHz, peaks near `peak`.
std::vector<int16_t> voice(double f0, double seconds, unsigned seed, double peak) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const size_t total = static_cast<size_t>(seconds * 16000);
  std::vector<int16_t> out(total, 0);
  size_t pos = static_cast<size_t>((0.2 + u(rng)) * 16000);
  while (pos < total) {
    const size_t phrase_end = pos + static_cast<size_t>((1.5 + 2.0 * u(rng)) * 16000);
    while (pos < std::min(phrase_end, total)) {
      const size_t len = static_cast<size_t>((0.12 + 0.23 * u(rng)) * 16000);
      const double pitch = f0 * (0.9 + 0.2 * u(rng));
      const double level = peak * (0.5 + 0.5 * u(rng));
      for (size_t i = 0; i < len && pos + i < total; ++i) {
        const double t = double(i) / 16000.0;
        const double env = std::sin(M_PI * double(i) / double(len));
        double v = 0.0;
        for (int h = 1; h <= 10; ++h) v += std::sin(2.0 * M_PI * pitch * h * t) / h;
        out[pos + i] = static_cast<int16_t>(std::clamp(level * env * v / 2.0, -32767.0, 32767.0));
      }
      pos += len + static_cast<size_t>((0.04 + 0.08 * u(rng)) * 16000);
    }
    pos += static_cast<size_t>((0.6 + 1.4 * u(rng)) * 16000);
  }
  return out;
}

std::string pactl(std::vector<std::string> args) { return ss::run_pactl(args).value_or(""); }

// Modules of the run, unloaded at its end.
struct Room {
  std::vector<std::string> modules;
  bool load(std::vector<std::string> args) {
    args.insert(args.begin(), "load-module");
    std::string id = pactl(args);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (id.empty()) return false;
    modules.push_back(id);
    return true;
  }
  ~Room() {
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) pactl({"unload-module", *it});
  }
};

// Plays 16 kHz mono into a sink through pacat, from a thread, until stopped.
class Speaker {
 public:
  Speaker(const std::string& sink, std::vector<int16_t> samples) : samples_(std::move(samples)) {
    auto c = spawn_piped({"pacat", "--playback", "--raw", "--device=" + sink, "--format=s16le", "--rate=16000",
                          "--channels=1", "--latency-msec=60"},
                         true);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      for (size_t at = 0; !stop_ && at < samples_.size(); at += 320) {
        const size_t n = std::min<size_t>(320, samples_.size() - at);
        if (::write(child_.fd, samples_.data() + at, n * 2) <= 0) break;
      }
    });
  }
  ~Speaker() {
    stop_ = true;
    kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }

 private:
  std::vector<int16_t> samples_;
  PipedChild child_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Keeps the headphones' queue about 100 ms ahead, as the lanes keep it fed.
class Feeder {
 public:
  Feeder(QueuePtr q, std::vector<int16_t> samples) : q_(std::move(q)), samples_(std::move(samples)) {
    thread_ = std::thread([this] {
      size_t at = 0;
      while (!stop_ && at < samples_.size()) {
        if (queued_samples(*q_) < 1600) {
          const size_t n = std::min<size_t>(320, samples_.size() - at);
          append_samples(*q_, std::span<const int16_t>(samples_.data() + at, n));
          at += n;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
  }
  ~Feeder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  QueuePtr q_;
  std::vector<int16_t> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct CaseFigures {
  uint64_t user_frames = 0, user_cut = 0;      // the user talking, the other side silent
  uint64_t double_frames = 0, double_cut = 0;  // both talking
  std::vector<double> removed_db;              // per second of echo only
  uint64_t frames = 0, stall_frames = 0, switches = 0, underruns = 0;
  long lag = 0;  // samples the canceller's output comes after its input
};

double energy(std::span<const int16_t> s) {
  double e = 0.0;
  for (int16_t v : s) e += double(v) * v;
  return s.empty() ? 0.0 : e / double(s.size());
}

// How many samples later `out` follows `in` (0 to 20 ms): the lag of the
// highest normalised correlation.
long output_lag(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
  long best = 0;
  double best_c = -1.0;
  const size_t n = std::min(in.size(), out.size());
  for (long lag = 0; lag <= static_cast<long>(2 * kFrame); ++lag) {
    double c = 0.0, e = 0.0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < n; i += 2) {
      const double o = out[i + static_cast<size_t>(lag)];
      c += double(in[i]) * o;
      e += o * o;
    }
    if (e > 0.0 && c / std::sqrt(e) > best_c) {
      best_c = c / std::sqrt(e);
      best = lag;
    }
  }
  return best;
}

CaseFigures run_case(AudioHost& host, bool echo, double seconds) {
  CaseFigures f;
  const std::string out_sink = echo ? "bench_room" : "bench_phones";
  host.sync();
  auto phones_dev = find_device(host, out_sink, false);
  auto mic_dev = find_device(host, "bench_mic", true);
  if (!phones_dev || !mic_dev) {
    std::fprintf(stderr, "devices: %s %s\n", phones_dev ? "" : phones_dev.error().c_str(),
                 mic_dev ? "" : mic_dev.error().c_str());
    return f;
  }
  auto stats = std::make_shared<EchoStats>();
  EchoStage stage(kRate, stats);
  auto tap = std::make_shared<EchoTap>();
  auto q = new_playback_queue();
  auto phones = open_output_stream(host, *phones_dev, "phones", {Source{q, new_output_gains(true, 1, 1)}}, tap);
  if (!phones) {
    std::fprintf(stderr, "headphones: %s\n", phones.error().c_str());
    return f;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<int16_t> captured;
  auto mic = host.build_input_stream(
      *mic_dev, StreamConfig{1, kRate, SampleFormat::I16, "mic"},
      [&](InputBuffer b) {
        if (auto* s = std::get_if<std::span<const int16_t>>(&b)) {
          std::lock_guard g(mu);
          captured.insert(captured.end(), s->begin(), s->end());
        }
        cv.notify_one();
      },
      [&](const StreamError& e) {
        if (e.kind == StreamErrorKind::Xrun) return;
        std::fprintf(stderr, "microphone: %s\n", e.text.c_str());
      });
  if (!mic || !(*mic)->play()) {
    std::fprintf(stderr, "microphone did not open\n");
    return f;
  }

  Feeder far(q, voice(210.0, seconds, echo ? 7 : 3, 9000.0));
  std::optional<Speaker> user;
  if (!echo) user.emplace("bench_room", voice(120.0, seconds, 5, 9000.0));

  std::vector<int16_t> block, ref, out;
  // The headphones case compares each frame of the user's voice with what
  // left the canceller, after the run: its output comes later than its input
  // (its bands' filters, about 8 ms), which at the edges of syllables alone
  // puts a frame 3 dB down.
  std::vector<int16_t> mic_all, out_all;
  std::vector<bool> far_talked;
  double sec_in = 0.0, sec_out = 0.0;
  uint64_t sec_frames = 0;
  bool last_mode = false;
  const uint64_t total_frames = static_cast<uint64_t>(seconds * 100);
  while (f.frames < total_frames) {
    {
      std::unique_lock lk(mu);
      if (!cv.wait_for(lk, std::chrono::seconds(5), [&] { return captured.size() >= kBlock; })) break;
      block.assign(captured.begin(), captured.begin() + kBlock);
      captured.erase(captured.begin(), captured.begin() + kBlock);
    }
    if (tap->stalls() != f.underruns) {
      f.underruns = tap->stalls();
      stage.reference_stalled();
    }
    ref.clear();
    tap->take_all(ref);
    const bool far_talks = energy(ref) > 300.0 * 300.0;
    out.clear();
    stage.process(ref, block, out);
    if (!echo) {
      mic_all.insert(mic_all.end(), block.begin(), block.end());
      out_all.insert(out_all.end(), out.begin(), out.end());
    }
    for (size_t k = 0; k + kFrame <= out.size(); k += kFrame) {
      const double in_e = energy(std::span<const int16_t>(block.data() + k, kFrame));
      const double out_e = energy(std::span<const int16_t>(out.data() + k, kFrame));
      ++f.frames;
      if (stage.stall_mode()) ++f.stall_frames;
      if (stage.stall_mode() != last_mode) {
        last_mode = stage.stall_mode();
        ++f.switches;
      }
      if (!echo) far_talked.push_back(far_talks);
      if (echo && far_talks && f.frames > 500) {
        sec_in += in_e;
        sec_out += out_e;
        if (++sec_frames == 100) {
          f.removed_db.push_back(10.0 * std::log10(sec_in / std::max(sec_out, 1.0)));
          sec_in = sec_out = 0.0;
          sec_frames = 0;
        }
      }
    }
  }
  f.underruns = tap->stalls();
  if (!echo) {
    f.lag = output_lag(mic_all, out_all);
    const size_t lag = static_cast<size_t>(f.lag);
    for (size_t k = 0; k < far_talked.size() && (k + 1) * kFrame + lag <= out_all.size(); ++k) {
      const double in_e = energy(std::span<const int16_t>(mic_all.data() + k * kFrame, kFrame));
      const double out_e = energy(std::span<const int16_t>(out_all.data() + k * kFrame + lag, kFrame));
      if (in_e <= 300.0 * 300.0) continue;
      const bool cut = out_e < in_e / 2.0;
      if (far_talked[k]) {
        ++f.double_frames;
        f.double_cut += cut;
      } else {
        ++f.user_frames;
        f.user_cut += cut;
      }
    }
  }
  return f;
}

void print(const char* name, const CaseFigures& f) {
  std::printf(
      "%s: %llu frames, headphones underruns %llu, canceller mode switches %llu, %.1f %% of frames in the "
      "stalled-reference mode\n",
      name, static_cast<unsigned long long>(f.frames), static_cast<unsigned long long>(f.underruns),
      static_cast<unsigned long long>(f.switches), f.frames ? 100.0 * double(f.stall_frames) / double(f.frames) : 0.0);
  if (f.user_frames + f.double_frames)
    std::printf(
        "  user's frames more than 3 dB down: double-talk %.1f %% of %llu, single-talk %.1f %% of %llu (output "
        "%ld samples after the input)\n",
        f.double_frames ? 100.0 * double(f.double_cut) / double(f.double_frames) : 0.0,
        static_cast<unsigned long long>(f.double_frames),
        f.user_frames ? 100.0 * double(f.user_cut) / double(f.user_frames) : 0.0,
        static_cast<unsigned long long>(f.user_frames), f.lag);
  if (!f.removed_db.empty()) {
    auto v = f.removed_db;
    std::sort(v.begin(), v.end());
    std::printf("  echo removed per second of echo: median %.1f dB, from %.1f to %.1f dB over %zu s\n", v[v.size() / 2],
                v.front(), v.back(), v.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30.0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  Room room;
  if (!room.load({"module-null-sink", "sink_name=bench_room", "rate=48000",
                  "sink_properties=device.description=bench_room"}) ||
      !room.load({"module-remap-source", "source_name=bench_mic", "master=bench_room.monitor",
                  "source_properties=device.description=bench_mic"}) ||
      !room.load({"module-null-sink", "sink_name=bench_phones", "rate=48000",
                  "sink_properties=device.description=bench_phones"})) {
    std::fprintf(stderr, "no sound server to load the bench's devices on\n");
    return 1;
  }
  auto host = audio_host();
  std::printf("load average %s", [] {
    static char buf[64] = {};
    if (FILE* p = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(buf, sizeof buf, p)) buf[0] = 0;
      std::fclose(p);
    }
    return buf;
  }());
  print("headphones", run_case(*host, false, seconds));
  print("echo path", run_case(*host, true, seconds));
  return 0;
}
