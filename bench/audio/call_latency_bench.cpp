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
#include "audio/stream/routing.hpp"
#include "audio/pulse/client.hpp"
#include "audio/stream/audio_thread.hpp"
#include "latency_support.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace velmora::audio;
using namespace velmora::bench;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 40;  // 20 ms frames per utterance

}  // namespace

int main(int argc, char** argv) {
  const auto count = count_option(argc, argv, 30);
  if (!count) return 2;
  if (!have_sound_server()) return 2;
  auto monitor = default_monitor_source(*velmora::pulse::client());
  if (!monitor) {
    std::fprintf(stderr, "default monitor: %s\n", monitor.error().c_str());
    return 1;
  }

  // Each recording times an utterance by the piece that carried its onset.
  Recording floor_rec, lane_rec;
  // parec as the call capture starts it, read at once by a thread of its own.
  ParecReader floor(parec_args("floor", *monitor), 4096, [&floor_rec](auto s, auto at) { floor_rec.add(s, at); });
  auto [tx, rx] = lane_channel();
  AudioThreadState st;
  st.host = audio_host();
  st.config.call_lane = LaneCapture{{}, std::move(tx), std::make_shared<CaptureFlags>(), nullptr, nullptr};
  if (auto r = open_call_capture(st); !r) {
    std::fprintf(stderr, "call capture: %s\n", r.error().c_str());
    return 1;
  }
  st.config.call_lane.reset();
  std::thread lane_reader([&rx, &lane_rec] {
    while (auto c = rx.recv_blocking()) lane_rec.add(*c, Clock::now());
  });
  // pacat into the default sink at 16 kHz mono.
  ToneWriter player({"pacat", "--playback", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                     "--latency-msec=40", "--stream-name=bench call"},
                    16000, 1, kFrames);
  if (!floor.started() || !player.started()) {
    std::fprintf(stderr, "parec or pacat did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(1s);
  std::printf("call capture latency from %s, %d utterances of %d x 20 ms, 300 ms apart\n", monitor->c_str(), *count,
              kFrames);

  std::vector<Clock::time_point> sent;
  for (int u = 0; u < *count; ++u) {
    sent.push_back(player.utter());
    std::this_thread::sleep_for(kFrames * 20ms + 300ms);
  }
  std::this_thread::sleep_for(1s);
  Stats floor_st, lane_st;
  for (auto t : sent) {
    for (auto [rec, out] : {std::pair{&floor_rec, &floor_st}, std::pair{&lane_rec, &lane_st}}) {
      auto onset = rec->onset_after(t);
      const double ms = onset ? ms_between(t, rec->arrival(*onset)) : 1e9;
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
