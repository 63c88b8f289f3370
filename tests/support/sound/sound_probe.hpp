#pragma once
// Listening to the private sound server from a test: a null sink standing in
// for the user's room (default output, its monitor the default input), a parec
// recorder of any source, and a tone detector that tells a known frequency
// apart from everything else in a window. Any test program that links the
// engine can include it.
#include "audio/stream/routing.hpp"
#include "audio/sound_server/sys.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

// pactl's standard output (through the application's own runner), trailing
// white space removed; empty on failure.
inline std::string probe_pactl(const std::vector<std::string>& args) {
  std::string out = sound_server::run_pactl(args).value_or("");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// A room: a null sink made the default output, and a microphone that hears it
// (a source over the sink's monitor: a monitor itself is never taken for a
// microphone) made the default input. The sink's description is its name
// unless one is given (without spaces: it goes into a module argument as it is).
struct ProbeRoom {
  std::string sink;
  std::string module;
  std::string mic_module;
  explicit ProbeRoom(std::string name, int rate = 48000, std::string description = "") : sink(std::move(name)) {
    if (description.empty()) description = sink;
    module = probe_pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=" + std::to_string(rate),
                          "sink_properties=device.description=" + description});
    if (module.empty()) return;
    mic_module = probe_pactl({"load-module", "module-remap-source", "source_name=" + sink + "_mic",
                              "master=" + sink + ".monitor", "source_properties=device.description=" + sink + "-mic"});
    probe_pactl({"set-default-sink", sink});
    probe_pactl({"set-default-source", sink + "_mic"});
  }
  ~ProbeRoom() {
    if (!mic_module.empty()) probe_pactl({"unload-module", mic_module});
    if (!module.empty()) probe_pactl({"unload-module", module});
  }
};

// Records a source as 16 kHz mono for as long as it lives.
class ProbeRecorder {
 public:
  explicit ProbeRecorder(const std::string& source) {
    auto c = audio::spawn_piped({"parec", "--record", "--raw", "--device=" + source, "--format=s16le", "--rate=16000",
                                 "--channels=1", "--latency-msec=40"},
                                false);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buf(3200);
      audio::PcmJoiner joiner;
      std::vector<std::int16_t> s;
      for (;;) {
        ssize_t n = ::read(child_.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.clear();
        joiner.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), s);
        std::lock_guard g(mu_);
        samples_.insert(samples_.end(), s.begin(), s.end());
      }
    });
  }
  ~ProbeRecorder() {
    audio::kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  bool started() const { return child_.pid > 0; }
  // The newest `n` samples recorded so far (fewer at the start).
  std::vector<std::int16_t> newest(std::size_t n) {
    std::lock_guard g(mu_);
    std::size_t from = samples_.size() > n ? samples_.size() - n : 0;
    return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end()};
  }
  std::size_t size() {
    std::lock_guard g(mu_);
    return samples_.size();
  }

 private:
  audio::PipedChild child_;
  std::mutex mu_;
  std::vector<std::int16_t> samples_;
  std::thread thread_;
};

// The amplitude of one frequency in a 16 kHz window (Goertzel), on the scale of
// the samples: a full-window sine of amplitude A gives about A.
inline double tone_level(std::span<const std::int16_t> s, double hz) {
  if (s.empty()) return 0.0;
  const double w = 2.0 * M_PI * hz / 16000.0;
  const double k = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (auto v : s) {
    double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(s.size());
}

// Whether some 100 ms window of `s` (stepping by 50 ms) carries the tone at
// `min_level` or more. 100 ms windows put other tones 10 Hz apart or more in
// other bins, so a mix of voices is told apart by frequency.
inline bool tone_present(std::span<const std::int16_t> s, double hz, double min_level) {
  constexpr std::size_t kWin = 1600, kStep = 800;
  for (std::size_t i = 0; i + kWin <= s.size(); i += kStep)
    if (tone_level(s.subspan(i, kWin), hz) >= min_level) return true;
  return false;
}

// Whether no sample of `s` goes beyond `max_abs` (and there is something to judge).
inline bool quiet(std::span<const std::int16_t> s, int max_abs = 64) {
  if (s.empty()) return false;
  for (auto v : s)
    if (std::abs(static_cast<int>(v)) > max_abs) return false;
  return true;
}

// A sine at `hz` with amplitude `amp`, `n` samples from sample index `from`.
inline std::vector<std::int16_t> sine(double hz, double amp, std::size_t n, std::size_t from = 0) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int16_t>(std::lround(amp * std::sin(2.0 * M_PI * hz * double(from + i) / 16000.0)));
  return v;
}

// A voice at the microphone (the sink's monitor), played into a sink through
// pacat for as long as it lives: off, a steady tone, or phrases — a recorded
// phrase (16 kHz mono) when one is given, else tone bursts of `burst_ms` —
// each followed by `gap_ms` of silence, like someone reading sentences.
class ToneSource {
 public:
  enum class Mode { Off, On, Bursts };
  ToneSource(const std::string& sink, double hz, double amplitude, int burst_ms = 2000, int gap_ms = 1500,
             std::vector<std::int16_t> phrase = {})
      : hz_(hz),
        amp_(amplitude),
        phrase_(std::move(phrase)),
        burst_(phrase_.empty() ? static_cast<std::size_t>(burst_ms) * 16 : phrase_.size()),
        gap_(static_cast<std::size_t>(gap_ms) * 16) {
    auto c = audio::spawn_piped({"pacat", "--playback", "--raw", "--device=" + sink, "--format=s16le", "--rate=16000",
                                 "--channels=1", "--latency-msec=60"},
                                true);
    if (!c) return;
    child_ = *c;
    // A small pipe, so that a change of mode is heard within a frame or two
    // rather than after seconds of queued samples.
    (void)::fcntl(child_.fd, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] {
      // pacat killed by the destructor comes back as a write error, not as the
      // end of a test program that does not ignore SIGPIPE.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      std::size_t at = 0, cycle = 0;
      Mode last = Mode::Off;
      std::vector<std::int16_t> frame(320);
      while (!stop_.load()) {
        const Mode m = mode_.load();
        // Phrases start from the beginning of one, as a reader starts a sentence.
        if (m != last && m == Mode::Bursts) cycle = 0;
        last = m;
        for (auto& v : frame) {
          const auto sine = [&] {
            return static_cast<std::int16_t>(std::lround(amp_ * std::sin(2.0 * M_PI * hz_ * double(at) / 16000.0)));
          };
          if (m == Mode::On) v = sine();
          else if (m == Mode::Bursts && cycle < burst_) v = phrase_.empty() ? sine() : phrase_[cycle];
          else v = 0;
          ++at;
          cycle = (cycle + 1) % (burst_ + gap_);
        }
        // pacat reads at the pace it plays: the pipe holds the writer back.
        const auto* p = reinterpret_cast<const char*>(frame.data());
        std::size_t left = frame.size() * 2;
        while (left > 0 && !stop_.load()) {
          ssize_t n = ::write(child_.fd, p, left);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;
          p += n;
          left -= static_cast<std::size_t>(n);
        }
      }
    });
  }
  ~ToneSource() {
    stop_.store(true);
    audio::kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  bool started() const { return child_.pid > 0; }
  bool speaks() const { return !phrase_.empty(); }
  void set(Mode m) { mode_.store(m); }

 private:
  double hz_, amp_;
  std::vector<std::int16_t> phrase_;
  std::size_t burst_, gap_;
  audio::PipedChild child_;
  std::atomic<Mode> mode_{Mode::Off};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velmora::test
