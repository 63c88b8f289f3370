/*
 * Runs a time-limited test session of the translation engine and checks whether the virtual
 * microphone carries sound. Starting the test, or reporting that it is listening, moves a shared
 * generation counter and spawns a background thread that stops the engine after a delay. Each
 * thread remembers its own generation and gives up once the counter has moved on, so a newer timer
 * replaces the older one. Status and replay read the voice collected by the engine under the
 * recorder's lock. The microphone check uses neither the timer nor the engine.
 */
#include "soundcheck/audio_tests/first_run.hpp"

#include "storage/appstate/state.hpp"
#include "audio/devices/devices.hpp"
#include "base/common/device_names.hpp"
#include "audio/devices/probe.hpp"
#include "audio/stream/routing.hpp"
#include "soundcheck/audio_tests/pause_and_sounds.hpp"
#include "engine/engine.hpp"
#include "base/runtime/thread.hpp"
#include "storage/settings/runtime.hpp"
#include "storage/settings/store.hpp"
#include "audio/sound_server/sys.hpp"

#include <poll.h>
#include <unistd.h>

#include <cmath>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmora::audio_tests {

using namespace std::chrono_literals;

namespace {

std::atomic<double> g_scale{1.0};
// Raised before a thread is spawned and lowered when it ends or could not be spawned, so a thread
// about to run is already counted.
std::atomic<int> g_threads{0};
// Wakes waiting stop threads when the generation moves: a superseded thread
// could never act, so it ends at once instead of sleeping out its delay.
std::mutex g_wake_mu;
std::condition_variable g_wake;

std::uint64_t next_generation() {
  std::uint64_t g;
  {
    // The counter is atomic, yet it moves under the mutex: otherwise a waiter could check it, find
    // it unchanged and fall asleep just after the notification, missing it.
    std::lock_guard lock(g_wake_mu);
    // fetch_add returns the old value, so 4 becomes 5 in the counter and 5 is returned as the
    // caller's generation.
    g = first_test_generation().fetch_add(1) + 1;
  }
  g_wake.notify_all();
  return g;
}

// Sleeps for `d` unless the generation moves first; false when it moved.
bool sleep_in_generation(std::chrono::steady_clock::duration d, std::uint64_t generation) {
  std::unique_lock lock(g_wake_mu);
  // wait_for returns the last value of the condition, true when the generation moved, hence the
  // negation. Spurious wake-ups are absorbed by the condition.
  return !g_wake.wait_for(lock, d, [generation] { return first_test_generation().load() != generation; });
}

std::chrono::steady_clock::duration scaled(std::chrono::milliseconds d) {
  // The product is computed in fractional milliseconds, so small factors keep their effect: 200 ms
  // at 0.001 is 0.2 ms, which whole milliseconds would cut to 0.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(static_cast<double>(d.count()) * g_scale.load()));
}

struct Pending {
  bool playing = false;
  float voice_s = 0.0f;
};

// Whether translated voice still waits to be played to the user, and how much
// of it the test has collected.
Pending engine_playback_pending(engine::EngineShared& slot) {
  // Without a recorder voice_s stays 0; with one, 24000 samples at 16000 per second give 1.5 s.
  Pending p;
  p.playing = engine::monitor_playing(slot);
  auto voice = engine::first_test_recorder(slot);
  if (voice) {
    std::lock_guard lock(voice->mu);
    p.voice_s = static_cast<float>(voice->samples.size()) / 16000.0f;
  }
  return p;
}

// The thread holds the engine's record, not the application handle: it may
// wake after the handle has gone.
void stop_after_playback(engine::SlotRef slot, std::chrono::milliseconds delay, std::uint64_t generation) {
  if (!sleep_in_generation(scaled(delay), generation)) return;
  // Once the delay is over, voice still being played may finish, but for 10 s at most. After a
  // start that means a stop roughly 55 to 65 s later.
  const auto deadline = std::chrono::steady_clock::now() + scaled(10s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!engine::monitor_playing(*slot) || first_test_generation().load() != generation) break;
    if (!sleep_in_generation(scaled(200ms), generation)) return;
  }
  // The loop also ends when the generation has moved, so it is compared again before the engine is
  // stopped.
  if (first_test_generation().load() == generation) engine::stop_first_test_engine(*slot);
}

void arm_stop(AppHandle& app, std::chrono::milliseconds delay) {
  // Taking a new generation first retires the thread armed earlier, so arming again moves the stop
  // instead of adding a second one.
  const std::uint64_t generation = next_generation();
  auto slot = engine::engine_slot(app);
  g_threads.fetch_add(1);
  auto t = runtime::spawn_background("vt-first-test", [slot, delay, generation] {
    // The destructor lowers the count on every way out of the thread function.
    struct Count {
      ~Count() { g_threads.fetch_sub(1); }
    } count;
    stop_after_playback(slot, delay, generation);
  });
  if (!t) {
    // The thread function never ran, so its Count object cannot give the number back.
    g_threads.fetch_sub(1);
    spdlog::warn("[mictest] thread vt-first-test: {}", t.error());
  }
}

}  // namespace

std::atomic<std::uint64_t>& first_test_generation() {
  static std::atomic<std::uint64_t> g{0};
  return g;
}

int first_test_stop_threads() { return g_threads.load(); }

// Zero, negative and NaN factors all fail the comparison and fall back to 1.0.
void set_first_test_time_scale(double scale) { g_scale.store(scale > 0.0 ? scale : 1.0); }

std::expected<void, std::string> first_test_start(AppHandle& app) {
  auto phase = app.try_state<app::Phase>();
  if (!phase || phase->get() != "onboarding") return std::unexpected(std::string("not_in_setup"));
  if (engine::engine_running(app)) engine::stop_engine(app);

  const RuntimeOverride ov = current_runtime_override(app);
  const bool forced = env_forced();
  const bool server_env = server_from_env();
  // The overrides below change this local copy, which is then moved into the launch; nothing here
  // writes it back to the store.
  Settings s = apply_runtime_override(load_settings(app), ov, forced);
  // Only the user's own voice is translated, always heard in both ears.
  s.translateOut = true;
  s.translateIn = false;
  s.voiceMode = "translated";
  s.activation = "always";
  s.monitor = MonitorSettings{true, 1.0f, "both"};
  s.firstTest = true;

  // Stays empty when use_session_ticket says no, and the engine is then launched without ticket
  // parameters.
  std::optional<engine::TicketParams> ticket;
  if (use_session_ticket(ov.signedIn, ov.token, server_env, forced)) {
    engine::TicketParams p;
    p.base_url = engine::web_base_url();
    p.purpose = "first_test";
    // The token is looked up at each call instead of being copied now. The handle is captured by
    // reference, so it must outlive this function object.
    p.token = [&app] { return engine::runtime_token(app); };
    p.legal_gate = true;
    ticket = std::move(p);
  }
  auto r = engine::launch_engine(app, std::move(s), std::move(ticket));
  if (!r) return std::unexpected(r.error());
  // Armed only after a successful launch, so a failed start adds no stop thread.
  arm_stop(app, 55s);
  return {};
}

void first_test_listening(AppHandle& app) {
  // A report that arrives when no first test is running arms nothing.
  if (engine::first_test_running(*engine::engine_slot(app))) arm_stop(app, 30s);
}

ojson first_test_status(AppHandle& app) {
  auto slot = engine::engine_slot(app);
  const bool active = engine::first_test_running(*slot);
  const Pending p = engine_playback_pending(*slot);
  ojson o;
  o["active"] = active;
  o["playing"] = p.playing;
  o["voiceS"] = f32_view_o(p.voice_s);
  return o;
}

void first_test_stop(AppHandle& app) {
  // Moving the generation first wakes the waiting stop thread and makes it end, so it cannot act
  // on a test started later.
  next_generation();
  engine::stop_first_test_engine(app);
}

std::expected<float, std::string> first_test_replay(AppHandle& app, audio::AudioHost& host) {
  auto voice = engine::first_test_recorder(*engine::engine_slot(app));
  std::vector<std::int16_t> copy;
  if (voice) {
    std::lock_guard lock(voice->mu);
    // Copied so that the lock is not held while the voice plays.
    copy = voice->samples;
  }
  return play_take_on_output(host, "", copy);
}

std::expected<float, std::string> probe_sound_server_source(const std::string& source,
                                                            std::chrono::milliseconds duration) {
  auto child = audio::spawn_piped({"parec", "--record", "--raw", "--device=" + source, "--format=s16le", "--rate=16000",
                                   "--channels=1", "--latency-msec=40"},
                                  false);
  if (!child) return std::unexpected(fmt::format("não foi possível abrir: {}", child.error()));
  float loudest = 0.0f;
  // 16000 samples per second at 2 bytes each make 640 bytes in 20 ms.
  std::vector<std::uint8_t> buf(640);  // 20 ms
  std::vector<std::int16_t> block;
  // Kept outside the loop because a read may end between the two bytes of a sample.
  audio::PcmJoiner joiner;
  // The listen is counted from parec's first audio: starting the program and
  // connecting to the server take a moment of their own, longer on a busy
  // machine, which must not eat into the time listened. It gets 2 s to start.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool listening = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{child->fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // An interrupted wait is simply repeated; the time left is worked out again from the fixed
    // deadline, so retries do not lengthen the listen.
    if (r < 0 && errno == EINTR) continue;
    // A timeout or failure ends the listen with what was measured so far; a source that never
    // delivers therefore gives 0, not an error.
    if (r <= 0) break;
    ssize_t n = ::read(child->fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!listening) {
      listening = true;
      deadline = std::chrono::steady_clock::now() + duration;
    }
    block.clear();
    joiner.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), block);
    if (block.empty()) continue;
    double sum = 0.0;
    for (auto v : block) sum += static_cast<double>(v) * static_cast<double>(v);
    // The level is taken per read and the highest kept, so a short sound is not averaged away by
    // silence around it.
    loudest = std::max(loudest, static_cast<float>(std::sqrt(sum / static_cast<double>(block.size()))));
  }
  // Every break of the loop leads here, since parec would otherwise go on recording.
  audio::kill_and_reap(child->pid);
  ::close(child->fd);
  return loudest;
}

std::expected<bool, std::string> first_test_vmic(audio::AudioHost& host) {
  // The list the views see: the sound server's virtual microphone first when it
  // exists (the device layer itself only reaches the server's default source).
  const audio::DeviceList list = audio::build_device_list(host, sound_server::virtual_mic_loaded());
  for (const auto& entry : list.inputs) {
    const std::string lower = lower_unicode(entry.name);
    // The first input whose lowered name contains either text decides the result, be it a level or
    // an error; later matches are not tried.
    if (lower.find("velmora mic") == std::string::npos && lower.find("cable output") == std::string::npos) continue;
    std::expected<float, std::string> level;
    if (entry.name == sound_server::kMicDescription) {
      level = probe_sound_server_source(sound_server::kMicSource, 600ms);
    } else {
      auto device = audio::find_device(host, entry.name, true);
      if (!device) return std::unexpected(device.error());
      level = audio::probe_input_device(host, *device, 600ms);
    }
    if (!level) return std::unexpected(level.error());
    // The level is an RMS in 16-bit units: 20 of 32768 is about -64 dB, and exactly 20 still
    // counts as silence.
    return *level > 20.0f;
  }
  return std::unexpected(std::string("no_virtual_mic"));
}

}  // namespace velmora::audio_tests
