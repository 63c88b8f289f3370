// Latency of the translated voice to the virtual microphone, on the private
// sound server: from the moment the first 20 ms frame of an utterance reaches
// the voice queue to its onset on "velmora_mic", recorded there by parec.
//
// Two writers, measured in one run:
// - floor: pacat with the voice output's own arguments and pipe size, fed
//   directly by a writer that always has audio; the time is taken at the
//   write call of the utterance's first bytes.
// - project: the voice output as the audio thread opens it (playback queue,
//   player, pipe writer, pacat); frames are appended one per 20 ms as a lane
//   receives them, the time taken at the first append.
// Two rhythms: isolated utterances (1.5 s apart, the queue is idle again when
// the next begins) and a stream with short pauses (200 ms, the rhythm of a
// translation server), where the queue's rule against holes in speech holds a
// refilled queue back until 120 ms are buffered.
//
// Run under scripts/with-services:
//   scripts/with-services build/bench/audio/audio_voice_latency_bench [--count N]
#include "audio/stream/audio_thread.hpp"
#include "latency_support.hpp"
#include "audio/devices/routing.hpp"
#include "audio/sound_server/sys.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

using velmora::bench::print;
using velmora::bench::Stats;

constexpr int kFrames = 40;  // 20 ms frames per utterance
constexpr double kAmp = 8000.0;
constexpr int kLoud = 2000;

int16_t tone_at(size_t i) {
  return static_cast<int16_t>(std::lround(kAmp * std::sin(2 * M_PI * 1000.0 * i / 16000.0)));
}

// Records velmora_mic at 16 kHz mono with the time each read returned.
class MicRecorder {
 public:
  MicRecorder() {
    auto c = spawn_piped({"parec", "--record", "--raw", std::string("--device=") + la::kMicSource, "--format=s16le",
                          "--rate=16000", "--channels=1", "--latency-msec=10"},
                         false);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this] {
      std::vector<uint8_t> buf(320);
      PcmJoiner joiner;
      std::vector<int16_t> s;
      for (;;) {
        ssize_t n = ::read(child_.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto now = Clock::now();
        s.clear();
        joiner.feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), s);
        std::lock_guard g(mu_);
        samples_.insert(samples_.end(), s.begin(), s.end());
        marks_.push_back({samples_.size(), now});
      }
    });
  }
  ~MicRecorder() {
    kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  bool started() const { return child_.pid > 0; }

  // The time of the first loud sample after `from` that follows 40 ms of quiet.
  std::optional<Clock::time_point> onset_after(Clock::time_point from) {
    std::lock_guard g(mu_);
    size_t start = 0;
    for (const auto& m : marks_)
      if (m.at < from) start = m.end;
    size_t quiet = 0;
    for (size_t i = start; i < samples_.size(); ++i) {
      if (std::abs(static_cast<int>(samples_[i])) >= kLoud) {
        if (quiet >= 640) return time_of(i);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return std::nullopt;
  }

 private:
  struct Mark {
    size_t end;  // samples recorded when the read returned
    Clock::time_point at;
  };
  Clock::time_point time_of(size_t index) const {
    for (const auto& m : marks_)
      if (m.end > index)
        return m.at - std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(m.end - index) / 16000.0));
    return marks_.back().at;
  }

  PipedChild child_;
  std::mutex mu_;
  std::vector<int16_t> samples_;
  std::vector<Mark> marks_;
  std::thread thread_;
};

// pacat with the voice output's arguments and pipe size, fed by a writer that
// always has audio: silence, or an utterance when one is asked for.
class FloorWriter {
 public:
  FloorWriter() {
    auto c = spawn_piped(pacat_args("floor"), true);
    if (!c) return;
    child_ = *c;
    (void)::fcntl(child_.fd, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::vector<uint8_t> buf(1920);
      size_t tone_left = 0, t = 0;
      while (!stop_) {
        if (tone_left == 0 && start_.take()) {
          tone_left = kFrames * 2;  // 10 ms buffers
          t = 0;
        }
        for (size_t i = 0; i < 480; ++i) {
          // 48 kHz stereo from the 16 kHz tone: each sample three times.
          const int16_t v = tone_left ? tone_at(t + i / 3) : 0;
          const auto u = static_cast<uint16_t>(v);
          buf[i * 4 + 0] = buf[i * 4 + 2] = static_cast<uint8_t>(u & 0xff);
          buf[i * 4 + 1] = buf[i * 4 + 3] = static_cast<uint8_t>(u >> 8);
        }
        if (tone_left) {
          t += 160;
          --tone_left;
        }
        if (::write(child_.fd, buf.data(), buf.size()) <= 0) break;
      }
    });
  }
  ~FloorWriter() {
    stop_ = true;
    kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  bool started() const { return child_.pid > 0; }
  // Starts an utterance at the writer's next buffer; answers when its first
  // bytes went to the write call.
  Clock::time_point utter() { return start_.utter(); }

 private:
  PipedChild child_;
  std::atomic<bool> stop_{false};
  velmora::bench::UtteranceStart start_;
  std::thread thread_;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Utterances of 40 frames, `pause` apart; `start` begins one and answers its
// time, the rest of it is left to `rest` (called per frame after the first).
template <class Start, class Frame>
Stats run_rhythm(MicRecorder& mic, int count, std::chrono::milliseconds pause, Start start, Frame frame) {
  Stats st;
  std::vector<Clock::time_point> sent;
  for (int u = 0; u < count; ++u) {
    sent.push_back(start());
    auto next = sent.back();
    for (int f = 1; f < kFrames; ++f) {
      next += 20ms;
      std::this_thread::sleep_until(next);
      frame(f);
    }
    std::this_thread::sleep_until(next + 20ms + pause);
  }
  std::this_thread::sleep_for(1s);
  for (auto t : sent) {
    auto on = mic.onset_after(t);
    if (!on || ms_between(t, *on) > 1000) {
      ++st.missed;
      continue;
    }
    st.ms.push_back(ms_between(t, *on));
  }
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 15;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--count N]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("PULSE_SERVER")) {
    std::fprintf(stderr, "run under scripts/with-services (a private sound server is needed)\n");
    return 2;
  }
  if (auto r = la::create_virtual_devices(); !r) {
    std::fprintf(stderr, "virtual devices: %s\n", r.error().c_str());
    return 1;
  }
  MicRecorder mic;
  if (!mic.started()) {
    std::fprintf(stderr, "parec did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);
  std::printf("voice latency to %s, %d utterances of %d x 20 ms per row\n", la::kMicSource, count, kFrames);

  const auto isolated = 1500ms, short_pause = 200ms;
  Stats floor_iso, floor_short, path_iso, path_short;
  uint64_t rebuffers_iso = 0, rebuffers_short = 0;
  {
    FloorWriter w;
    if (!w.started()) {
      std::fprintf(stderr, "pacat did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    auto start = [&] { return w.utter(); };
    auto frame = [](int) {};
    floor_iso = run_rhythm(mic, count, isolated, start, frame);
    floor_short = run_rhythm(mic, count, short_pause, start, frame);
  }
  {
    AudioThreadState st;
    st.host = audio_host();
    st.config.voiceQueue = new_playback_queue();
    st.config.voiceGains = new_output_gains(true, 1.0f, 1.0f);
    if (auto r = open_voice_output(st); !r) {
      std::fprintf(stderr, "voice output: %s\n", r.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    auto& q = *st.config.voiceQueue;
    size_t t = 0;
    std::vector<int16_t> f(320);
    auto append_next = [&] {
      for (auto& s : f) s = tone_at(t++);
      append_samples(q, f);
    };
    auto start = [&] {
      t = 0;
      auto now = Clock::now();
      append_next();
      return now;
    };
    auto frame = [&](int) { append_next(); };
    uint64_t r0 = q.rebuffers.load();
    path_iso = run_rhythm(mic, count, isolated, start, frame);
    uint64_t r1 = q.rebuffers.load();
    path_short = run_rhythm(mic, count, short_pause, start, frame);
    rebuffers_iso = r1 - r0;
    rebuffers_short = q.rebuffers.load() - r1;
    st.voice.reset();
  }
  la::remove_virtual_devices();

  std::printf("isolated utterances (1.5 s apart):\n");
  print("floor (pacat, from the write call)", floor_iso);
  print("project (from the queue append)", path_iso);
  std::printf("  rebuffers counted by the queue: %llu\n", static_cast<unsigned long long>(rebuffers_iso));
  std::printf("short pauses (200 ms apart):\n");
  print("floor (pacat, from the write call)", floor_short);
  print("project (from the queue append)", path_short);
  std::printf("  rebuffers counted by the queue: %llu\n", static_cast<unsigned long long>(rebuffers_short));
  return 0;
}
