// The translated voice's path to the call application: a click appended to the
// voice queue until it is heard on the virtual microphone "velmora_mic"
// (pacat into the virtual sink, its monitor remapped as the microphone, read
// back with parec at 10 ms latency, as a calling application would).
// Needs the sound server: run under scripts/with-services.
#include "audio/stream/audio_thread.hpp"
#include "audio/stream/routing.hpp"
#include "audio/sound_server/sys.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <thread>

using namespace velmora::audio;
using clk = std::chrono::steady_clock;

namespace {

class ClickListener {
 public:
  ClickListener() {
    auto c = spawn_piped({"parec", "--record", "--raw", "--device=velmora_mic", "--format=s16le", "--rate=16000",
                          "--channels=1", "--latency-msec=10"},
                         false);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this] {
      std::vector<uint8_t> buf(320);
      PcmJoiner j;
      std::vector<int16_t> s;
      for (;;) {
        ssize_t n = ::read(child_.fd, buf.data(), buf.size());
        if (n <= 0) break;
        auto now = clk::now();
        s.clear();
        j.feed(std::span<const uint8_t>(buf.data(), size_t(n)), s);
        bool loud = std::any_of(s.begin(), s.end(), [](int16_t v) { return std::abs(int(v)) > 8000; });
        std::lock_guard g(mu_);
        last_read_ = now;
        if (loud && armed_) {
          heard_ = now;
          armed_ = false;
          cv_.notify_all();
        }
      }
    });
  }
  ~ClickListener() {
    kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  bool ok() const { return child_.pid > 0; }
  void arm() {
    std::lock_guard g(mu_);
    armed_ = true;
    heard_.reset();
  }
  std::optional<clk::time_point> wait(std::chrono::milliseconds limit) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, limit, [&] { return heard_.has_value(); });
    armed_ = false;
    return heard_;
  }

 private:
  PipedChild child_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  std::optional<clk::time_point> heard_;
  clk::time_point last_read_;
};

void BM_ClickToVirtualMic(benchmark::State& state) {
  if (!std::getenv("PULSE_SERVER")) {
    state.SkipWithError("needs the sound server (scripts/with-services)");
    return;
  }
  AudioThreadState st;
  st.host = audio_host();
  st.config.options.cable_device = "CABLE Input";
  st.config.voice_queue = new_playback_queue();
  st.config.voice_gains = new_output_gains(true, 1, 1);
  st.config.status = std::make_shared<AudioStatus>();
  if (auto r = open_voice_output(st); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  ClickListener ear;
  if (!ear.ok()) {
    state.SkipWithError("parec did not start");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // range(0): samples appended at once. The queue holds back less than 120 ms
  // of audio for up to 300 ms (its jitter rule for speech from the server), so
  // a lone 10 ms click measures that hold; a burst of 125 ms measures the path.
  std::vector<int16_t> click(static_cast<size_t>(state.range(0)), 20000);
  std::vector<double> ms;
  for (auto _ : state) {
    ear.arm();
    auto t0 = clk::now();
    append_samples(*st.config.voice_queue, click);
    auto heard = ear.wait(std::chrono::milliseconds(2000));
    if (!heard) {
      state.SkipWithError("click not heard");
      break;
    }
    double d = std::chrono::duration<double>(*heard - t0).count();
    ms.push_back(d * 1000.0);
    state.SetIterationTime(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(std::lround((ms.size() - 1) * p)))]; };
    state.counters["median_ms"] = pct(0.5);
    state.counters["p95_ms"] = pct(0.95);
    state.counters["max_ms"] = ms.back();
  }
  st.voice.reset();
}

}  // namespace

BENCHMARK(BM_ClickToVirtualMic)
    ->ArgName("samples")
    ->Arg(2000)
    ->Arg(160)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
