// Pacing of the camera producer: the real producer loop writes its 1280 x 720
// YUYV pictures at 30 a second into a pipe (standing in for the loopback
// device, which these machines cannot have), each made from a 640 x 480 webcam
// picture that a feeder hands over 30 times a second (scaled to the output and
// to the preview, as a real webcam's are); a reader takes whole pictures and
// stamps each arrival. Reports how far arrivals stray from the fixed schedule
// (first arrival + n x 33.333 ms) and the spread of the intervals, over 10 s by
// default. Goal: p99 of the deviation at most 2 ms.
//
//   build/bench/vcam/vcam_pacing_bench [seconds]
#include "base/common/json.hpp"
#include "camera/vcam/producer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

using namespace velmora::vcam;
using clock_type = std::chrono::steady_clock;

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  int fds[2];
  if (pipe(fds) != 0) return 1;

  AppHandleCell cell;  // no views: nothing is emitted
  VcamStatus initial;
  initial.installed = true;
  initial.enabled = true;
  auto shared = std::make_shared<VcamShared>(initial, cell);
  shared->prefs.with([](Prefs& p) { p.enabled = true; });

  ProducerEnv env = system_producer_env();
  env.probe = [] { return BackendProbe{true, true, false, Backend::V4l2}; };
  env.find_device = [] { return std::filesystem::path("/dev/video42"); };
  env.open_output = [&](const std::filesystem::path&) -> std::expected<int, std::string> { return fds[1]; };
  // A webcam of 640 x 480 pictures, fed 30 times a second.
  std::shared_ptr<WebcamShared> webcam;
  std::mutex webcam_mu;
  env.open_webcam =
      [&](const std::optional<std::string>&) -> std::expected<std::unique_ptr<WebcamHandle>, std::string> {
    auto h = std::make_unique<WebcamHandle>();
    std::lock_guard lock(webcam_mu);
    webcam = h->shared;
    return h;
  };
  env.stop_webcam = [](std::unique_ptr<WebcamHandle>) {};
  Frame picture = solid_frame(640, 480, 0x336699);
  for (std::size_t i = 0; i < picture.data.size(); i += 4) picture.data[i] = static_cast<std::uint8_t>(i / 4);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    auto next = clock_type::now();
    while (feeding.load()) {
      {
        std::lock_guard lock(webcam_mu);
        if (webcam) {
          std::lock_guard frame_lock(webcam->mu);
          webcam->latest = picture;
          webcam->frames.fetch_add(1);
        }
      }
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  });

  std::vector<clock_type::time_point> arrivals;
  arrivals.reserve(static_cast<std::size_t>(seconds) * 40);
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(1 << 16);
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = read(fds[0], buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      while (got >= 1280 * 720 * 2) {
        got -= 1280 * 720 * 2;
        arrivals.push_back(clock_type::now());
      }
    }
  });

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + std::chrono::milliseconds(500));
    shared->stop = true;
  });
  std::vector<double> late;  // ms from each planned start to the real one
  late.reserve(arrivals.capacity());
  {
    Producer producer(shared, env);
    run_producer_loop(producer, shared->stop, [&](SteadyTime planned, SteadyTime started) {
      late.push_back(std::chrono::duration<double, std::milli>(started - planned).count());
    });
  }  // closes the write end
  feeding = false;
  feeder.join();
  stopper.join();
  reader.join();
  close(fds[0]);

  // The first second holds the output's opening; measure from there on.
  if (arrivals.size() < 40) {
    std::printf("too few pictures: %zu\n", arrivals.size());
    return 1;
  }
  const std::size_t skip = 30;
  const auto t0 = arrivals[skip];
  const double period = 1000.0 / 30.0;
  auto pct = [](std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  // Each arrival's offset from the schedule, measured against the run's median
  // offset (the schedule's phase is arbitrary; its steadiness is what counts).
  std::vector<double> offset, dev, gaps;
  for (std::size_t i = skip; i < arrivals.size(); ++i) {
    const double at = std::chrono::duration<double, std::milli>(arrivals[i] - t0).count();
    offset.push_back(at - static_cast<double>(i - skip) * (1000000 / 30) / 1000.0);
    if (i > skip) gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  const double mid = pct(offset, 0.5);
  for (double o : offset) dev.push_back(std::abs(o - mid));
  std::vector<double> wake(late.begin() + static_cast<long>(std::min(skip, late.size())), late.end());
  std::printf("pictures %zu over %.1f s (%.2f per second)\n", dev.size(),
              std::chrono::duration<double>(arrivals.back() - t0).count(),
              static_cast<double>(dev.size() - 1) / std::chrono::duration<double>(arrivals.back() - t0).count());
  std::printf("deviation from the schedule: p50 %.3f ms, p99 %.3f ms, max %.3f ms (goal p99 <= 2 ms)\n", pct(dev, 0.5),
              pct(dev, 0.99), pct(dev, 1.0));
  std::printf("interval (%.3f ms): p1 %.3f ms, p50 %.3f ms, p99 %.3f ms\n", period, pct(gaps, 0.01), pct(gaps, 0.5),
              pct(gaps, 0.99));
  std::printf("producer wake-up after its planned start: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", pct(wake, 0.5),
              pct(wake, 0.99), pct(wake, 1.0));
  return 0;
}
