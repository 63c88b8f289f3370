// Latency of the call capture, on the private sound server: from the write
// call of an utterance's first bytes into the default sink (a pacat fed by a
// writer that always has audio) to the chunk that carries its onset in the
// "in" lane, the capture opened as the audio thread opens it (parec on the
// default sink's monitor, its pipe read by the application). Beside it the
// floor: a second parec with the same arguments on the same monitor, read by a
// thread of its own the moment anything arrives (the time of that read).
//
// Run under scripts/with-services:
//   scripts/with-services build/bench/audio/audio_call_latency_bench [--count N]
#include "audio/devices/pulse_host.hpp"
#include "audio/devices/routing.hpp"
#include "audio/pulse/client.hpp"
#include "audio/stream/audio_thread.hpp"
#include "latency_support.hpp"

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
using Clock = std::chrono::steady_clock;

namespace {

using velmora::bench::print;
using velmora::bench::Stats;

constexpr int kFrames = 40;  // 20 ms frames per utterance
constexpr int kLoud = 2000;

int16_t tone_at(size_t i) {
  return static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 1000.0 * i / 16000.0)));
}

// Samples with the time they reached the reader, piece by piece.
class Recording {
 public:
  void add(const int16_t* s, size_t n, Clock::time_point at) {
    std::lock_guard g(mu_);
    samples_.insert(samples_.end(), s, s + n);
    marks_.push_back({samples_.size(), at});
  }
  // When the piece holding the first loud sample after 40 ms of quiet, at or
  // after `from`, arrived.
  std::optional<Clock::time_point> onset_after(Clock::time_point from) {
    std::lock_guard g(mu_);
    size_t start = 0;
    for (const auto& m : marks_)
      if (m.at < from) start = m.end;
    size_t quiet = 0;
    for (size_t i = start; i < samples_.size(); ++i) {
      if (std::abs(static_cast<int>(samples_[i])) >= kLoud) {
        if (quiet >= 640)
          for (const auto& m : marks_)
            if (m.end > i) return m.at;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return std::nullopt;
  }

 private:
  struct Mark {
    size_t end;
    Clock::time_point at;
  };
  std::mutex mu_;
  std::vector<int16_t> samples_;
  std::vector<Mark> marks_;
};

// parec as the call capture starts it, read at once by a thread of its own.
class FloorRecorder {
 public:
  FloorRecorder(const std::string& monitor, Recording& rec) {
    auto c = spawn_piped(parec_args("floor", monitor), false);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this, &rec] {
      std::vector<uint8_t> buf(4096);
      PcmJoiner joiner;
      std::vector<int16_t> s;
      for (;;) {
        const ssize_t n = ::read(child_.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto now = Clock::now();
        s.clear();
        joiner.feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), s);
        rec.add(s.data(), s.size(), now);
      }
    });
  }
  ~FloorRecorder() {
    kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  bool started() const { return child_.pid > 0; }

 private:
  PipedChild child_;
  std::thread thread_;
};

// pacat into the default sink at 16 kHz mono, fed by a writer that always has
// audio: silence, or an utterance when one is asked for.
class CallPlayer {
 public:
  CallPlayer() {
    auto c = spawn_piped({"pacat", "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                          "--latency-msec=40", "--stream-name=bench call"},
                         true);
    if (!c) return;
    child_ = *c;
    (void)::fcntl(child_.fd, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::vector<int16_t> buf(160);  // 10 ms
      size_t tone_left = 0, t = 0;
      while (!stop_) {
        if (tone_left == 0 && start_.take()) {
          tone_left = kFrames * 2;
          t = 0;
        }
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = tone_left ? tone_at(t + i) : 0;
        if (tone_left) {
          t += buf.size();
          --tone_left;
        }
        if (::write(child_.fd, buf.data(), buf.size() * 2) <= 0) break;
      }
    });
  }
  ~CallPlayer() {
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

}  // namespace

int main(int argc, char** argv) {
  int count = 30;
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
  auto monitor = default_monitor_source(*velmora::pulse::client());
  if (!monitor) {
    std::fprintf(stderr, "default monitor: %s\n", monitor.error().c_str());
    return 1;
  }

  Recording floor_rec, lane_rec;
  FloorRecorder floor(*monitor, floor_rec);
  auto [tx, rx] = lane_channel();
  AudioThreadState st;
  st.host = audio_host();
  st.config.callLane = LaneCapture{{}, std::move(tx), std::make_shared<CaptureFlags>(), nullptr, nullptr};
  if (auto r = open_call_capture(st); !r) {
    std::fprintf(stderr, "call capture: %s\n", r.error().c_str());
    return 1;
  }
  st.config.callLane.reset();
  std::thread lane_reader([&rx, &lane_rec] {
    while (auto c = rx.recv_blocking()) lane_rec.add(c->data(), c->size(), Clock::now());
  });
  CallPlayer player;
  if (!floor.started() || !player.started()) {
    std::fprintf(stderr, "parec or pacat did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  std::printf("call capture latency from %s, %d utterances of %d x 20 ms, 300 ms apart\n", monitor->c_str(), count,
              kFrames);

  std::vector<Clock::time_point> sent;
  for (int u = 0; u < count; ++u) {
    sent.push_back(player.utter());
    std::this_thread::sleep_for(kFrames * 20ms + 300ms);
  }
  std::this_thread::sleep_for(1s);
  Stats floor_st, lane_st;
  for (auto t : sent) {
    for (auto [rec, out] : {std::pair{&floor_rec, &floor_st}, std::pair{&lane_rec, &lane_st}}) {
      auto on = rec->onset_after(t);
      const double ms = on ? std::chrono::duration<double, std::milli>(*on - t).count() : 1e9;
      if (ms > 1000) ++out->missed;
      else out->ms.push_back(ms);
    }
  }
  st.call.reset();
  lane_reader.join();
  print("floor (parec, at its read)", floor_st);
  print("project (the chunk in the lane)", lane_st);
  return 0;
}
