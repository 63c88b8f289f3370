// What the benchmarks of the voice and call paths share: the figures of a set
// of measurements, the tone an utterance is made of, a recording with the time
// each piece of it arrived, parec read by a thread of its own, pacat fed by a
// writer that always has audio (silence, or an utterance asked for at its next
// buffer), and the command line and sound server every one of them checks.
#pragma once

#include "audio/stream/routing.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velmora::bench {

using LatencyClock = std::chrono::steady_clock;

struct Stats {
  std::vector<double> ms;
  int missed = 0;
  double pct(double p) const {
    if (ms.empty()) return NAN;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(s.size()))) - 1;
    return s[std::min(i, s.size() - 1)];
  }
};

inline void print(const char* what, const Stats& s) {
  std::printf("  %-36s median %6.1f  p95 %6.1f  max %6.1f ms  (%zu measured, %d missed)\n", what, s.pct(0.5),
              s.pct(0.95), s.pct(1.0), s.ms.size(), s.missed);
}

inline double ms_between(LatencyClock::time_point a, LatencyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Sample i of a 1 kHz tone at 16 kHz.
inline int16_t tone_at(uint64_t i) {
  return static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0)));
}

// The command line of a benchmark that takes `--count N` alone: the count, or
// nothing after the usage went to standard error.
inline std::optional<int> count_option(int argc, char** argv, int count) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) {
      count = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--count N]\n", argv[0]);
      return std::nullopt;
    }
  }
  return count;
}

// Whether the private sound server of scripts/with-services is there; says so when not.
inline bool have_sound_server() {
  if (std::getenv("PULSE_SERVER")) return true;
  std::fprintf(stderr, "run under scripts/with-services (a private sound server is needed)\n");
  return false;
}

// 16 kHz mono samples with the time each piece of them reached the reader.
class Recording {
 public:
  void add(std::span<const int16_t> s, LatencyClock::time_point at) {
    std::lock_guard g(mu_);
    samples_.insert(samples_.end(), s.begin(), s.end());
    marks_.push_back({samples_.size(), at});
  }
  // The first loud sample after 40 ms of quiet in what arrived at or after `from`.
  std::optional<size_t> onset_after(LatencyClock::time_point from) {
    std::lock_guard g(mu_);
    size_t start = 0;
    for (const auto& m : marks_)
      if (m.at < from) start = m.end;
    size_t quiet = 0;
    for (size_t i = start; i < samples_.size(); ++i) {
      if (std::abs(static_cast<int>(samples_[i])) >= kLoud) {
        if (quiet >= 640) return i;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return std::nullopt;
  }
  // When the piece holding sample `index` arrived.
  LatencyClock::time_point arrival(size_t index) {
    std::lock_guard g(mu_);
    for (const auto& m : marks_)
      if (m.end > index) return m.at;
    return marks_.back().at;
  }
  // When sample `index` itself arrived: its piece's arrival less the samples
  // that followed it in that piece.
  LatencyClock::time_point sample_time(size_t index) {
    std::lock_guard g(mu_);
    for (const auto& m : marks_)
      if (m.end > index)
        return m.at - std::chrono::duration_cast<LatencyClock::duration>(
                          std::chrono::duration<double>(static_cast<double>(m.end - index) / 16000.0));
    return marks_.back().at;
  }

 private:
  static constexpr int kLoud = 2000;
  struct Mark {
    size_t end;  // samples recorded when the read returned
    LatencyClock::time_point at;
  };
  std::mutex mu_;
  std::vector<int16_t> samples_;
  std::vector<Mark> marks_;
};

// parec with `args` (16-bit samples), read `read_bytes` at a time by a thread
// of its own the moment anything arrives; each piece goes to `sink` with the
// time of its read.
class ParecReader {
 public:
  using Sink = std::function<void(std::span<const int16_t>, LatencyClock::time_point)>;
  ParecReader(const std::vector<std::string>& args, size_t read_bytes, Sink sink) {
    auto c = audio::spawn_piped(args, false);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this, read_bytes, sink = std::move(sink)] {
      std::vector<uint8_t> buf(read_bytes);
      audio::PcmJoiner joiner;
      std::vector<int16_t> s;
      for (;;) {
        const ssize_t n = ::read(child_.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const auto now = LatencyClock::now();
        s.clear();
        joiner.feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), s);
        sink(s, now);
      }
    });
  }
  ~ParecReader() {
    audio::kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  ParecReader(const ParecReader&) = delete;
  ParecReader& operator=(const ParecReader&) = delete;
  bool started() const { return child_.pid > 0; }

 private:
  audio::PipedChild child_;
  std::thread thread_;
};

// Asked for by the measuring thread (`utter`), taken by the writer thread at
// its next buffer (`take`), which notes when that buffer went out.
class UtteranceStart {
 public:
  // Writer thread: whether an utterance starts with this buffer.
  bool take() {
    if (!want_.exchange(false)) return false;
    std::lock_guard g(mu_);
    started_ = LatencyClock::now();
    return true;
  }
  // Measuring thread: starts an utterance; answers when its first buffer went out.
  LatencyClock::time_point utter() {
    {
      std::lock_guard g(mu_);
      started_.reset();
    }
    want_ = true;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard g(mu_);
      if (started_) return *started_;
    }
  }

 private:
  std::atomic<bool> want_{false};
  std::mutex mu_;
  std::optional<LatencyClock::time_point> started_;
};

// pacat with `args` (16-bit samples at `rate` Hz, `channels` channels), fed in
// 10 ms buffers by a writer that always has audio: silence, or an utterance of
// `frames` 20 ms frames of the tone from the buffer after `utter` asked for it.
class ToneWriter {
 public:
  ToneWriter(const std::vector<std::string>& args, int rate, int channels, int frames) {
    auto c = audio::spawn_piped(args, true);
    if (!c) return;
    child_ = *c;
    (void)::fcntl(child_.fd, F_SETPIPE_SZ, 4096);
    thread_ = std::thread([this, rate, channels, frames] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      const size_t per_buffer = static_cast<size_t>(rate) / 100;
      std::vector<int16_t> buf(per_buffer * static_cast<size_t>(channels));
      size_t tone_left = 0;
      uint64_t t = 0;
      while (!stop_) {
        if (tone_left == 0 && start_.take()) {
          tone_left = static_cast<size_t>(frames) * 2;
          t = 0;
        }
        for (size_t i = 0; i < per_buffer; ++i) {
          // The 16 kHz tone at the stream's rate: each sample as often as the rates differ.
          const int16_t v = tone_left ? tone_at(t + i * 16000 / static_cast<size_t>(rate)) : 0;
          for (int ch = 0; ch < channels; ++ch) buf[i * static_cast<size_t>(channels) + static_cast<size_t>(ch)] = v;
        }
        if (tone_left) {
          t += 160;
          --tone_left;
        }
        if (::write(child_.fd, buf.data(), buf.size() * sizeof(int16_t)) <= 0) break;
      }
    });
  }
  ~ToneWriter() {
    stop_ = true;
    audio::kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  ToneWriter(const ToneWriter&) = delete;
  ToneWriter& operator=(const ToneWriter&) = delete;
  bool started() const { return child_.pid > 0; }
  // Starts an utterance at the writer's next buffer; answers when its first
  // bytes went to the write call.
  LatencyClock::time_point utter() { return start_.utter(); }

 private:
  audio::PipedChild child_;
  std::atomic<bool> stop_{false};
  UtteranceStart start_;
  std::thread thread_;
};

}  // namespace velmora::bench
