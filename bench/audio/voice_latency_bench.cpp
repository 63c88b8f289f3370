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
#include "audio/stream/routing.hpp"
#include "audio/sound_server/sys.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace velmora::audio;
using namespace velmora::bench;
using namespace std::chrono_literals;
namespace la = velmora::sound_server;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 40;  // 20 ms frames per utterance

// Utterances of 40 frames, `pause` apart; `start` begins one and answers its
// time, the rest of it is left to `frame` (called per frame after the first).
// Each is timed to the onset's own sample on the virtual microphone.
template <class Start, class Frame>
Stats run_rhythm(Recording& mic, int count, std::chrono::milliseconds pause, Start start, Frame frame) {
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
    auto onset = mic.onset_after(t);
    if (!onset || ms_between(t, mic.sample_time(*onset)) > 1000) {
      ++st.missed;
      continue;
    }
    st.ms.push_back(ms_between(t, mic.sample_time(*onset)));
  }
  return st;
}

}  // namespace

int main(int argc, char** argv) {
  const auto count = count_option(argc, argv, 15);
  if (!count) return 2;
  if (!have_sound_server()) return 2;
  if (auto r = la::create_virtual_devices(); !r) {
    std::fprintf(stderr, "virtual devices: %s\n", r.error().c_str());
    return 1;
  }
  // The virtual microphone at 16 kHz mono, with the time each read returned.
  Recording mic;
  ParecReader mic_reader({"parec", "--record", "--raw", std::string("--device=") + la::kMicSource, "--format=s16le",
                          "--rate=16000", "--channels=1", "--latency-msec=10"},
                         320, [&mic](auto s, auto at) { mic.add(s, at); });
  if (!mic_reader.started()) {
    std::fprintf(stderr, "parec did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);
  std::printf("voice latency to %s, %d utterances of %d x 20 ms per row\n", la::kMicSource, *count, kFrames);

  const auto isolated = 1500ms, short_pause = 200ms;
  Stats floor_iso, floor_short, path_iso, path_short;
  uint64_t rebuffers_iso = 0, rebuffers_short = 0;
  {
    // pacat with the voice output's arguments and pipe size: 48 kHz stereo.
    ToneWriter w(pacat_args("floor"), 48000, 2, kFrames);
    if (!w.started()) {
      std::fprintf(stderr, "pacat did not start\n");
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    auto start = [&] { return w.utter(); };
    auto frame = [](int) {};
    floor_iso = run_rhythm(mic, *count, isolated, start, frame);
    floor_short = run_rhythm(mic, *count, short_pause, start, frame);
  }
  {
    AudioThreadState st;
    st.host = audio_host();
    st.config.voice_queue = new_playback_queue();
    st.config.voice_gains = new_output_gains(true, 1.0f, 1.0f);
    if (auto r = open_voice_output(st); !r) {
      std::fprintf(stderr, "voice output: %s\n", r.error().c_str());
      return 1;
    }
    std::this_thread::sleep_for(500ms);
    auto& q = *st.config.voice_queue;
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
    path_iso = run_rhythm(mic, *count, isolated, start, frame);
    uint64_t r1 = q.rebuffers.load();
    path_short = run_rhythm(mic, *count, short_pause, start, frame);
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
