// The engine's audio thread on the private sound server. The "room" is a null
// sink made the default sink, with a source over its monitor as the default
// source: what the headphones play leaks straight back into the microphone,
// and whatever pacat plays into it is heard by the microphone and by the call
// capture.
#include "audio/stream/audio_thread.hpp"
#include "audio/stream/routing.hpp"
#include "audio/sound_server/sys.hpp"
#include "support/services.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

using namespace velmora::audio;
using namespace std::chrono_literals;
namespace la = velmora::sound_server;

namespace {

std::string pactl(std::vector<std::string> args) { return la::run_pactl(args).value_or(""); }

// Plays a signal into a sink through pacat with a short latency, until stopped.
class Player16 {
 public:
  Player16(const std::string& sink, std::function<int16_t(size_t)> gen) {
    auto c = spawn_piped({"pacat", "--playback", "--raw", "--device=" + sink, "--format=s16le", "--rate=16000",
                          "--channels=1", "--latency-msec=100"},
                         true);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this, gen] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::vector<int16_t> buf(160);
      size_t i = 0;
      while (!stop_) {
        for (auto& s : buf) s = gen(i++);
        if (::write(child_.fd, buf.data(), buf.size() * 2) <= 0) break;
      }
    });
  }
  ~Player16() {
    stop_ = true;
    kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }

 private:
  PipedChild child_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Records a source through parec into memory.
class Recorder16 {
 public:
  explicit Recorder16(const std::string& source) {
    auto c = spawn_piped({"parec", "--record", "--raw", "--device=" + source, "--format=s16le", "--rate=16000",
                          "--channels=1", "--latency-msec=40"},
                         false);
    if (!c) return;
    child_ = *c;
    thread_ = std::thread([this] {
      std::vector<uint8_t> buf(640);
      PcmJoiner j;
      std::vector<int16_t> s;
      for (;;) {
        ssize_t n = ::read(child_.fd, buf.data(), buf.size());
        if (n <= 0) break;
        s.clear();
        j.feed(std::span<const uint8_t>(buf.data(), size_t(n)), s);
        std::lock_guard g(mu_);
        samples_.insert(samples_.end(), s.begin(), s.end());
      }
    });
  }
  ~Recorder16() {
    kill_and_reap(child_.pid);
    if (thread_.joinable()) thread_.join();
    if (child_.fd >= 0) ::close(child_.fd);
  }
  std::vector<int16_t> take() {
    std::lock_guard g(mu_);
    std::vector<int16_t> out;
    out.swap(samples_);
    return out;
  }
  size_t size() {
    std::lock_guard g(mu_);
    return samples_.size();
  }

 private:
  PipedChild child_;
  std::mutex mu_;
  std::vector<int16_t> samples_;
  std::thread thread_;
};

double rms(std::span<const int16_t> s) {
  double sq = 0;
  for (auto v : s) sq += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sq / s.size());
}

// The pitch of a tone in 16 kHz PCM, from its zero crossings within the
// stretches where it sounds without a break. A player starved of the processor
// leaves silent gaps in the room, anywhere within a 20 ms chunk: a gap carries
// no crossings, so counting crossings over a span that holds one reads the
// pitch too low. A stretch runs from a loud sample to the last loud one before
// the signal stays quiet for a millisecond (a loud tone is quiet only for a
// sample or two at each crossing); the time from its first crossing to its last
// holds a known number of half periods. Crossings are placed between samples
// by linear interpolation.
double frequency(std::span<const int16_t> s) {
  constexpr int kLoud = 500;
  constexpr size_t kGap = 16;
  auto loud = [&](size_t i) { return std::abs(int(s[i])) >= kLoud; };
  double half_periods = 0, span = 0;
  for (size_t i = 0; i < s.size();) {
    if (!loud(i)) {
      ++i;
      continue;
    }
    size_t end = i;  // the stretch's last loud sample
    for (size_t j = i; j < s.size() && j - end <= kGap; ++j)
      if (loud(j)) end = j;
    size_t crossings = 0;
    double first = 0, last = 0;
    for (size_t k = i + 1; k <= end; ++k) {
      if ((s[k - 1] < 0) == (s[k] < 0)) continue;
      const double at = double(k - 1) + double(s[k - 1]) / (double(s[k - 1]) - double(s[k]));
      if (crossings++ == 0) first = at;
      last = at;
    }
    if (crossings >= 2) {
      half_periods += double(crossings - 1);
      span += last - first;
    }
    i = end + 1;
  }
  return span <= 0 ? 0 : half_periods / 2.0 * 16000.0 / span;
}

struct Room {
  std::string module, mic_module;
  Room() {
    module = trimmed(pactl({"load-module", "module-null-sink", "sink_name=room", "rate=48000",
                            "sink_properties=device.description=Room"}));
    // The microphone hears the room: a source over its monitor (a monitor
    // itself is never taken for a microphone).
    mic_module = trimmed(pactl({"load-module", "module-remap-source", "source_name=room_mic", "master=room.monitor",
                                "source_properties=device.description=Room-Mic"}));
    pactl({"set-default-sink", "room"});
    pactl({"set-default-source", "room_mic"});
  }
  ~Room() {
    if (!mic_module.empty()) pactl({"unload-module", mic_module});
    if (!module.empty()) pactl({"unload-module", module});
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
};

struct Engine {
  LaneReceiver outRx, inRx;
  AudioThreadConfig cfg;
  CaptureFlagsHandle out_flags = std::make_shared<CaptureFlags>();
  CaptureStatsHandle out_stats = std::make_shared<CaptureStats>();
  CaptureStatsHandle in_stats = std::make_shared<CaptureStats>();
  EventReceiver events;

  Engine(bool mic, bool call) {
    auto [otx, orx] = lane_channel();
    auto [itx, irx] = lane_channel();
    outRx = std::move(orx);
    inRx = std::move(irx);
    auto [etx, erx] = event_channel();
    events = std::move(erx);
    cfg.options.translate_out = true;
    cfg.voice_queue = new_playback_queue();
    cfg.voice_gains = new_output_gains(true, 1, 1);
    cfg.call_voice_queue = new_playback_queue();
    cfg.monitor_queue = new_playback_queue();
    cfg.monitor_gains = new_output_gains(false, 1, 1);
    cfg.echo = std::make_shared<EchoTap>();
    cfg.status = std::make_shared<AudioStatus>();
    cfg.events = std::move(etx);
    cfg.call_detect_flag = std::make_shared<std::atomic<bool>>(true);
    cfg.follow_call_target = true;
    if (mic) cfg.mic_lane = LaneCapture{{}, std::move(otx), out_flags, out_stats, cfg.voice_queue};
    if (call) cfg.call_lane = LaneCapture{{}, std::move(itx), std::make_shared<CaptureFlags>(), in_stats, nullptr};
  }
  // Chunks that arrive on a lane within `dur`, joined.
  static std::vector<int16_t> collect(LaneReceiver& rx, std::chrono::milliseconds dur, size_t* bad_size = nullptr) {
    std::vector<int16_t> out;
    auto end = std::chrono::steady_clock::now() + dur;
    while (std::chrono::steady_clock::now() < end) {
      if (auto c = rx.recv_until(velmora::runtime::Clock::now() + 50ms)) {
        if (bad_size && c->size() != kChunkSamples) ++*bad_size;
        out.insert(out.end(), c->begin(), c->end());
      }
    }
    return out;
  }
  // Joins chunks until `done` holds for what arrived (false when the limit
  // passes first: a safety net, not a timing check).
  static bool collect_until(LaneReceiver& rx, std::vector<int16_t>& out,
                            const std::function<bool(const std::vector<int16_t>&)>& done,
                            std::chrono::seconds limit = 20s, size_t* bad_size = nullptr) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done(out)) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (auto c = rx.recv_until(velmora::runtime::Clock::now() + 50ms)) {
        if (bad_size && c->size() != kChunkSamples) ++*bad_size;
        out.insert(out.end(), c->begin(), c->end());
      }
    }
    return true;
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    while (auto e = events.try_recv())
      if (auto* l = std::get_if<ev::Log>(&*e)) out.push_back(l->text);
    return out;
  }
};

// Polls a condition (a safety limit against hangs, not a timing check).
bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The start and the root mean square of the loudest half second (stepping by 50 ms).
std::pair<size_t, double> loudest_half_second(const std::vector<int16_t>& s) {
  std::pair<size_t, double> best{0, 0.0};
  for (size_t i = 0; i + 8000 <= s.size(); i += 800)
    if (double r = rms(std::span<const int16_t>(s.data() + i, 8000)); r > best.second) best = {i, r};
  return best;
}

// Parec is connected and its stream runs once the first samples arrive.
bool recording(Recorder16& r) {
  return wait_until([&] { return r.size() > 0; });
}

// Offers a tone to the voice queue until the recorder carries it at `min_rms`
// over half a second: a writer that is still taking over after a restart gets
// the next offer. The samples recorded meanwhile are returned in `got`.
bool heard_through_voice(Recorder16& mic, PlaybackQueue& q, const std::vector<int16_t>& tone, double min_rms,
                         std::vector<int16_t>& got) {
  auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    append_samples(q, tone);
    auto offer_end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < offer_end) {
      auto t = mic.take();
      got.insert(got.end(), t.begin(), t.end());
      if (loudest_half_second(got).second > min_rms) {
        // Heard: the whole tone is recorded once as many samples again follow.
        const size_t want = got.size() + tone.size();
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(20ms);
          auto more = mic.take();
          got.insert(got.end(), more.begin(), more.end());
        }
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  return false;
}

std::vector<std::string> wiring_keys(const AudioStatus& st) {
  std::vector<std::string> out;
  for (const auto& w : st.wiring.get()) out.push_back(w.substr(0, w.find('\x1f')));
  return out;
}

// The process of a stream of the server's list ("sink-inputs", "source-outputs"), by its name.
pid_t stream_pid_of(const std::string& stream_name, const std::string& listing) {
  std::string list = pactl({"list", listing});
  size_t at = list.find("media.name = \"" + stream_name + "\"");
  if (at == std::string::npos) return -1;
  size_t blk = list.rfind(listing == "sink-inputs" ? "Sink Input #" : "Source Output #", at);
  size_t p = list.find("application.process.id = \"", blk);
  if (p == std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(list.substr(p + 26)));
}
pid_t stream_pid(const std::string& stream_name) { return stream_pid_of(stream_name, "sink-inputs"); }

}  // namespace

TEST(AudioThreadPulse, LanesVoiceAndWiringEndToEnd) {
  VELMORA_REQUIRE_PULSE();
  Room room;
  ASSERT_FALSE(room.module.empty());
  Engine e(true, true);
  auto status = e.cfg.status;
  auto voice_queue = e.cfg.voice_queue;
  auto h = start_audio_thread(std::move(e.cfg));
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(wiring_keys(*status), (std::vector<std::string>{"wire.mic", "wire.cable", "wire.call", "wire.phones"}));
  EXPECT_EQ(status->cable_in_use.get(), "Velmora Microphone");
  EXPECT_EQ(status->call_kinds.get(), std::vector<std::string>{"loopback"});
  auto wiring = status->wiring.get();
  EXPECT_NE(wiring[1].find("48000 Hz, 2 ch, s16le (PipeWire)"), std::string::npos) << wiring[1];

  // A 500 Hz tone played into the room reaches both lanes as 20 ms chunks of 16 kHz PCM.
  {
    Player16 tone("room", [](size_t i) { return int16_t(8000 * std::sin(2 * M_PI * 500 * double(i) / 16000)); });
    // What came before the tone reached the lanes is dropped: from the first
    // loud chunk on, a second of the mic lane and a quarter of the call lane.
    auto loud_tail = [](size_t n) {
      return [n](const std::vector<int16_t>& v) {
        return v.size() >= kChunkSamples &&
               rms(std::span<const int16_t>(v.data() + v.size() - kChunkSamples, kChunkSamples)) > 2000.0 &&
               v.size() >= n;
      };
    };
    std::vector<int16_t> skip;
    ASSERT_TRUE(Engine::collect_until(e.outRx, skip, loud_tail(0)));
    size_t bad = 0;
    std::vector<int16_t> out, in;
    ASSERT_TRUE(Engine::collect_until(
        e.outRx, out, [](const auto& v) { return v.size() >= 16000; }, 20s, &bad));
    skip.clear();
    ASSERT_TRUE(Engine::collect_until(e.inRx, skip, loud_tail(0)));
    ASSERT_TRUE(Engine::collect_until(
        e.inRx, in, [](const auto& v) { return v.size() >= 4000; }, 20s, &bad));
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(rms(out), 2000.0);
    EXPECT_NEAR(frequency(out), 500.0, 25.0);
    EXPECT_GT(rms(in), 2000.0);
    EXPECT_NEAR(frequency(in), 500.0, 25.0);
  }

  // Samples appended to the voice queue come out of the virtual microphone.
  {
    Recorder16 mic("velmora_mic");
    ASSERT_TRUE(recording(mic));
    std::vector<int16_t> v(16000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(6000 * std::sin(2 * M_PI * 800 * double(i) / 16000));
    std::vector<int16_t> got;
    ASSERT_TRUE(heard_through_voice(mic, *voice_queue, v, 2500.0, got));
    // The loudest half second holds the tone.
    auto [best_at, best] = loudest_half_second(got);
    EXPECT_GT(best, 2500.0);
    EXPECT_NEAR(frequency(std::span<const int16_t>(got.data() + best_at, 8000)), 800.0, 30.0);
  }

  // A pacat that dies is noticed and replaced: the voice keeps reaching the call.
  {
    pid_t pacat = stream_pid("Velmora cable");
    ASSERT_GT(pacat, 0);
    ::kill(pacat, SIGKILL);
    // The audio thread notices on its next pass.
    pid_t again = -1;
    EXPECT_TRUE(wait_until([&] {
      again = stream_pid("Velmora cable");
      return again > 0 && again != pacat;
    }));
    Recorder16 mic("velmora_mic");
    ASSERT_TRUE(recording(mic));
    std::vector<int16_t> v(8000, 0);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(6000 * std::sin(2 * M_PI * 800 * double(i) / 16000));
    std::vector<int16_t> got;
    EXPECT_TRUE(heard_through_voice(mic, *voice_queue, v, 500.0, got));
  }
  // And a parec that dies is replaced too: the call lane goes on.
  {
    pid_t parec = -1;
    std::string list = pactl({"list", "source-outputs"});
    size_t at = list.find("media.name = \"Velmora call\"");
    ASSERT_NE(at, std::string::npos);
    size_t p = list.find("application.process.id = \"", list.rfind("Source Output #", at));
    parec = static_cast<pid_t>(std::stol(list.substr(p + 26)));
    ::kill(parec, SIGKILL);
    // Wait for the replacement recorder (the next pass of the audio thread).
    EXPECT_TRUE(wait_until([&] {
      std::string now = pactl({"list", "source-outputs"});
      size_t a = now.find("media.name = \"Velmora call\"");
      if (a == std::string::npos) return false;
      size_t q = now.find("application.process.id = \"", now.rfind("Source Output #", a));
      return q != std::string::npos && static_cast<pid_t>(std::stol(now.substr(q + 26))) != parec;
    }));
    Engine::collect(e.inRx, 10ms);
    Player16 tone("room", [](size_t i) { return int16_t(8000 * std::sin(2 * M_PI * 500 * double(i) / 16000)); });
    // The call lane carries the tone again: a loud quarter second arrives.
    std::vector<int16_t> in;
    EXPECT_TRUE(Engine::collect_until(e.inRx, in, [](const std::vector<int16_t>& v) {
      return v.size() >= 4000 && rms(std::span<const int16_t>(v.data() + v.size() - 4000, 4000)) > 1000.0;
    }));
  }
  auto logs = e.logs();
  bool reopened_call = false;
  for (auto& l : logs) reopened_call |= l.rfind("captura da chamada agora:", 0) == 0;
  EXPECT_TRUE(reopened_call);

  h->shutdown();
  // Every child went with the thread.
  EXPECT_EQ(stream_pid("Velmora cable"), -1);
  EXPECT_EQ(pactl({"list", "source-outputs"}).find("Velmora call"), std::string::npos);
}

TEST(AudioThreadPulse, EchoCancellerRemovesWhatTheHeadphonesPlay) {
  VELMORA_REQUIRE_PULSE();
  Room room;
  double leaked[2] = {0, 0};
  for (int pass = 0; pass < 2; ++pass) {
    const bool cancel = pass == 1;
    Engine e(true, false);
    e.out_flags->echo_cancel = cancel;
    auto callVoice = e.cfg.call_voice_queue;
    auto echo_stats = e.out_stats->echo;
    auto h = start_audio_thread(std::move(e.cfg));
    ASSERT_TRUE(h.has_value()) << h.error();
    // 8 s of speech-like noise bursts for the user's ears; it leaks into the
    // microphone. Syllables and pauses of uneven length, as in speech: a
    // steady beat would repeat itself at every period of the lags.
    std::mt19937 rng(3);
    std::normal_distribution<double> nd(0, 4000);
    std::uniform_int_distribution<size_t> syllable(1300, 4800), pause(500, 3200);
    std::vector<int16_t> v(16000 * 8, 0);
    for (size_t at = 0; at < v.size();) {
      const size_t len = std::min(syllable(rng), v.size() - at);
      for (size_t i = 0; i < len; ++i) {
        double env = std::sin(M_PI * double(i) / double(len));
        v[at + i] = int16_t(std::clamp(nd(rng) * env, -30000.0, 30000.0));
      }
      at += len + pause(rng);
    }
    // What the microphone sent before the playback was queued has no echo.
    while (e.outRx.try_recv()) {}
    append_samples(*callVoice, v);
    // 4 s of the microphone's audio while the canceller converges, then 3 s
    // measured: counted in audio, not in time, which a loaded machine
    // stretches (the limits only keep a broken run from hanging).
    const auto audio_of = [](size_t samples) { return [samples](const auto& got) { return got.size() >= samples; }; };
    std::vector<int16_t> converging, out;
    ASSERT_TRUE(Engine::collect_until(e.outRx, converging, audio_of(4 * 16000), 60s));
    ASSERT_TRUE(Engine::collect_until(e.outRx, out, audio_of(3 * 16000), 60s));
    leaked[pass] = rms(out);
    if (cancel) {
      EXPECT_TRUE(echo_stats->active.load());
      EXPECT_GT(echo_stats->echo_s.load(), 2.0f);
      RecordProperty("removed_db", std::to_string(echo_stats->removed_db.load()));
      RecordProperty("erle_db", std::to_string(echo_stats->erle_db.load()));
    }
    h->shutdown();
  }
  ASSERT_GT(leaked[0], 500.0);  // without cancellation the echo is loud
  double erle = 20 * std::log10(leaked[0] / std::max(leaked[1], 1.0));
  RecordProperty("lane_erle_db", std::to_string(erle));
  std::printf("echo on the lane: %.0f without, %.0f with cancellation: %.1f dB\n", leaked[0], leaked[1], erle);
  EXPECT_GT(erle, 10.0);
}

// A call capture whose reopen fails stays due: here its parec ends while the
// default output is, for a moment, the translated voice's own sink (no call to
// record there). The next passes try again, logging the failure once, and the
// call lane carries the call again as soon as the default output allows it,
// though the headphones never changed.
TEST(AudioThreadPulse, FailedCallReopenIsTriedAgain) {
  VELMORA_REQUIRE_PULSE();
  ASSERT_TRUE(la::create_virtual_devices());
  Room room;
  ASSERT_FALSE(room.module.empty());
  Engine e(false, true);
  AudioThreadState st;
  st.config = std::move(e.cfg);
  st.host = audio_host();
  st.host->sync();
  ASSERT_TRUE(audio_thread_start(st));
  ASSERT_TRUE(st.call.has_value());
  ASSERT_EQ(st.phones_name, "Room");
  // The server's new default reaches the thread's view before its next pass.
  auto set_default_sink = [&](const std::string& sink) {
    pactl({"set-default-sink", sink});
    st.host->sync();
  };
  // parec's stream is listed once it has connected.
  pid_t parec = -1;
  ASSERT_TRUE(wait_until([&] { return (parec = stream_pid_of("Velmora call", "source-outputs")) > 0; }));
  set_default_sink(la::kVoiceSink);
  ::kill(parec, SIGKILL);
  auto& lost = *std::get<std::unique_ptr<PipeCapture>>(*st.call)->lost;
  ASSERT_TRUE(wait_until([&] { return lost.load(); }));
  e.logs();  // what the start said
  for (int i = 0; i < 3; ++i) audio_thread_pass(st);
  EXPECT_FALSE(st.call.has_value());
  // The failure is logged and shown once, not at every pass.
  size_t failures = 0, shown = 0;
  while (auto ev = e.events.try_recv()) {
    if (auto* l = std::get_if<ev::Log>(&*ev))
      failures += l->text.rfind("não foi possível reabrir a captura da chamada: ", 0) == 0;
    shown += std::holds_alternative<ev::StatusChanged>(*ev);
  }
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(shown, 1u);

  set_default_sink("room");
  audio_thread_pass(st);
  ASSERT_TRUE(st.call.has_value());
  EXPECT_EQ(st.phones_name, "Room");
  pid_t again = -1;
  EXPECT_TRUE(wait_until([&] { return (again = stream_pid_of("Velmora call", "source-outputs")) > 0; }));
  EXPECT_NE(again, parec);
  Player16 tone("room", [](size_t i) { return int16_t(8000 * std::sin(2 * M_PI * 500 * double(i) / 16000)); });
  std::vector<int16_t> in;
  EXPECT_TRUE(Engine::collect_until(e.inRx, in, [](const std::vector<int16_t>& v) {
    return v.size() >= 4000 && rms(std::span<const int16_t>(v.data() + v.size() - 4000, 4000)) > 1000.0;
  }));
  close_audio_devices(st);
}

// The call's chunks leave with the microphone's (one wake-up of the run-time
// worker for both), but the call lane never waits on the microphone: it keeps
// carrying the call while the microphone stops sending, while its capture is
// reopened ("abrindo de novo") and while it is closed; a reopened call capture
// hands over as the first did. Each run has its own hand-over, and every chunk
// each lane's capture sent arrives, once.
TEST(AudioThreadPulse, CallLaneKeepsFlowingWhileTheMicrophoneStallsOrReopens) {
  VELMORA_REQUIRE_PULSE();
  Room room;
  ASSERT_FALSE(room.module.empty());
  Player16 tone("room", [](size_t i) { return int16_t(8000 * std::sin(2 * M_PI * 500 * double(i) / 16000)); });
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "after a stop and a new start");
    Engine e(true, true);
    auto out_stats = e.out_stats;
    auto in_stats = e.in_stats;
    AudioThreadState st;
    st.config = std::move(e.cfg);
    st.host = audio_host();
    // The room was made the default source a moment ago, on a connection the
    // program's earlier tests opened: the client hears of it on its own a
    // little later (under load, later than the start), and the start chose
    // the former default, which never hears the room. The thread's view of
    // the server has the change before the microphone is chosen.
    st.host->sync();
    ASSERT_TRUE(audio_thread_start(st));
    ASSERT_EQ(st.mic_name, "Room-Mic");
    ASSERT_TRUE(st.call.has_value());
    auto hold = st.call_hold;
    // Chunks received on each lane, all of them 20 ms.
    uint64_t chunks[2] = {0, 0};
    size_t odd = 0;
    auto lane = [&](int i) -> LaneReceiver& { return i == 0 ? e.outRx : e.inRx; };
    // A loud second of the tone on a lane, after what came before. The
    // player, starved of the processor, leaves gaps in the room: a second
    // with a glitch is not the last word, the next ones are looked at too.
    auto tone_second = [&](int i) {
      std::vector<int16_t> got;
      const bool heard = Engine::collect_until(
          lane(i), got,
          [](const std::vector<int16_t>& v) {
            if (v.size() < 16000) return false;
            const std::span<const int16_t> last(v.data() + v.size() - 16000, 16000);
            return rms(last) > 2000.0 && std::abs(frequency(last) - 500.0) < 25.0;
          },
          20s, &odd);
      chunks[i] += got.size() / kChunkSamples;
      return heard;
    };
    auto drain = [&](int i) {
      while (auto c = lane(i).try_recv()) {
        odd += c->size() != kChunkSamples;
        ++chunks[i];
      }
    };

    ASSERT_TRUE(tone_second(0));
    ASSERT_TRUE(tone_second(1));
    EXPECT_GT(hold->carried(), 0u) << "the microphone's thread sends the call's chunks";

    // The microphone stops sending: the call goes on.
    pactl({"suspend-source", "room_mic", "1"});
    ASSERT_TRUE(wait_until([&] {
      const uint64_t n = out_stats->samples_in.load();
      std::this_thread::sleep_for(100ms);
      return out_stats->samples_in.load() == n;
    }));
    EXPECT_TRUE(tone_second(1)) << "the microphone stalled";
    // Three passes without a sample after the one that saw the last: the
    // microphone is opened again, and does not send either.
    e.logs();
    bool reopened = false;
    for (int i = 0; i < 8 && !reopened; ++i) {
      audio_thread_pass(st);
      for (const auto& l : e.logs()) reopened |= l.find("parou de mandar áudio; abrindo de novo") != std::string::npos;
    }
    EXPECT_TRUE(reopened);
    ASSERT_TRUE(st.mic.has_value());
    EXPECT_TRUE(tone_second(1)) << "the microphone reopened and stalled";
    // Closed, as a reopen that failed leaves it.
    st.mic.reset();
    EXPECT_TRUE(tone_second(1)) << "no microphone";
    pactl({"suspend-source", "room_mic", "0"});
    ASSERT_TRUE(open_mic_capture(st));
    const uint64_t carried = hold->carried();
    EXPECT_TRUE(tone_second(0)) << "the microphone is back";
    EXPECT_TRUE(tone_second(1));
    EXPECT_GT(hold->carried(), carried) << "the hand-over is in use again";
    // The call capture reopened (its parec ended): the new reader hands over too.
    pid_t parec = -1;
    ASSERT_TRUE(wait_until([&] { return (parec = stream_pid_of("Velmora call", "source-outputs")) > 0; }));
    ::kill(parec, SIGKILL);
    auto& lost = *std::get<std::unique_ptr<PipeCapture>>(*st.call)->lost;
    ASSERT_TRUE(wait_until([&] { return lost.load(); }));
    audio_thread_pass(st);
    ASSERT_TRUE(st.call.has_value());
    const uint64_t carried_before_call = hold->carried();
    EXPECT_TRUE(tone_second(1)) << "the call capture reopened";
    EXPECT_TRUE(tone_second(0));
    EXPECT_GT(hold->carried(), carried_before_call) << "the new reader's chunks are handed over";

    // The run ends: every chunk each capture sent has arrived, none twice, and
    // the lanes close with the run.
    close_audio_devices(st);
    st.config = AudioThreadConfig{};
    drain(0);
    drain(1);
    EXPECT_EQ(odd, 0u);
    EXPECT_EQ(e.outRx.status(), velmora::runtime::RecvStatus::Closed);
    EXPECT_EQ(e.inRx.status(), velmora::runtime::RecvStatus::Closed);
    EXPECT_EQ(chunks[0], out_stats->chunks_sent.load());
    EXPECT_EQ(chunks[1], in_stats->chunks_sent.load());
    EXPECT_EQ(out_stats->chunks_dropped.load() + in_stats->chunks_dropped.load(), 0u);
  }
}

TEST(AudioThreadPulse, StartWithoutDevicesToOpen) {
  VELMORA_REQUIRE_PULSE();
  Engine e(false, false);
  e.cfg.options.translate_out = false;
  e.cfg.options.monitor_enabled = false;
  auto status = e.cfg.status;
  auto h = start_audio_thread(std::move(e.cfg));
  ASSERT_TRUE(h.has_value());
  EXPECT_TRUE(status->wiring.get().empty());
  EXPECT_FALSE(status->mic_issue.get().has_value());
  h->shutdown();
}
