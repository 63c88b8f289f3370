/*
 * Measures how loud an input device is by listening to it for a given time. The capture callback
 * reduces each buffer to mono, takes its RMS and raises a shared atomic level, which the probing
 * thread reads after sleeping. KeptInputProbe leaves the stream running after a probe, so that
 * another for the same host and key can skip the lookup and opening. Its State is guarded by one
 * mutex, and a thread of its own closes streams that are idle, lost or replaced.
 */
#include "audio/devices/probe.hpp"

#include "audio/processing/convert.hpp"
#include "audio/devices/stream_errors.hpp"
#include "base/runtime/thread.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::audio {

namespace {

// A playing input stream that keeps the loudest buffer's RMS since its level
// was last set to 0.
struct ProbeStream {
  StreamPtr stream;
  // Held by pointer so that the callback keeps writing to the same level when the ProbeStream is
  // moved.
  std::shared_ptr<std::atomic<float>> level = std::make_shared<std::atomic<float>>(0.0f);
  XrunCounter xruns = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
  uint64_t reported = 0;

  void report() { report_xruns(xruns, reported, "probe", "buffer overrun"); }
};

std::expected<ProbeStream, std::string> open_probe(AudioHost& host, const DevicePtr& device) {
  if (!device) return std::unexpected(std::string("sem configuração de captura padrão: no device"));
  auto cfg = device->default_input_config();
  if (!cfg) return std::unexpected(fmt::format("sem configuração de captura padrão: {}", cfg.error()));
  if (cfg->format != SampleFormat::F32 && cfg->format != SampleFormat::I16)
    return std::unexpected(fmt::format("formato não suportado: {}", sample_format_name(cfg->format)));
  ProbeStream p;
  const unsigned channels = cfg->channels;
  // `mono` lives in the callback, so its storage is reused from one buffer to the next.
  InputCallback data = [level = p.level, channels, mono = std::vector<int16_t>()](InputBuffer buf) mutable {
    mono.clear();
    if (auto* f = std::get_if<std::span<const float>>(&buf)) downmix_f32_to_i16(*f, std::max(channels, 1u), mono);
    else downmix_i16(std::get<std::span<const int16_t>>(buf), channels, mono);
    float rms = 0.0f;
    // An empty buffer stays at 0 rather than dividing by zero. Samples 3 and 4 give sqrt(25 / 2),
    // about 3.54, on the 16-bit scale.
    if (!mono.empty()) {
      double sum = 0.0;
      for (int16_t s : mono) sum += static_cast<double>(s) * static_cast<double>(s);
      rms = static_cast<float>(std::sqrt(sum / static_cast<double>(mono.size())));
    }
    // Only this callback raises the level; a reset to 0 in between may lose
    // one buffer's value, never keeps a stale one.
    float seen = level->load();
    // A failed exchange reloads `seen`, so the comparison is repeated against the current level,
    // and the loop ends once that is at least `rms`.
    while (rms > seen && !level->compare_exchange_weak(seen, rms)) {}
  };
  StreamErrorContext ectx{"probe", p.lost, p.xruns};
  auto stream = host.build_input_stream(device, *cfg, std::move(data),
                                        [ectx](const StreamError& e) { on_stream_error(ectx, e); });
  if (!stream) return std::unexpected(fmt::format("não foi possível abrir: {}", stream.error()));
  if (auto r = (*stream)->play(); !r) return std::unexpected(fmt::format("não foi possível iniciar: {}", r.error()));
  p.stream = std::move(*stream);
  return p;
}

}  // namespace

// Blocks the caller for the whole duration. The result is 0 for pure silence and also when no
// buffer arrived.
std::expected<float, std::string> probe_input_device(AudioHost& host, const DevicePtr& device,
                                                     std::chrono::milliseconds duration) {
  auto p = open_probe(host, device);
  if (!p) return std::unexpected(p.error());
  std::this_thread::sleep_for(duration);
  p->stream.reset();  // stops it: no callback runs after this
  p->report();
  return p->level->load();
}

std::expected<float, std::string> probe_input_device(const DevicePtr& device, std::chrono::milliseconds duration) {
  return probe_input_device(*audio_host(), device, duration);
}

struct KeptInputProbe::State {
  std::chrono::milliseconds keep;
  mutable std::mutex mu;
  std::condition_variable cv;
  // The kept stream, what it was opened for, and when its last probe ended.
  std::optional<ProbeStream> kept;
  // Weak, so a kept stream does not prolong the host's life through this field; an expired host
  // matches no live one.
  std::weak_ptr<AudioHost> host;
  std::string key;
  // Set while a probe sleeps without the lock. Until it clears, other probes, the thread and
  // close() leave `kept` in place.
  bool busy = false;
  std::chrono::steady_clock::time_point idle_since;
  // Streams waiting for the thread to close them.
  std::vector<ProbeStream> retired;
  runtime::NamedThread closer;
  bool stop = false;

  bool kept_for(const std::shared_ptr<AudioHost>& h, std::string_view k) const {
    return kept && !kept->lost->load() && host.lock() == h && key == k;
  }

  // The holder's thread: closes retired streams, and the kept one once it has
  // been idle `keep` (or at the stop).
  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      std::vector<ProbeStream> closing = std::move(retired);
      retired.clear();
      if (kept && !busy && (stop || kept->lost->load() || std::chrono::steady_clock::now() - idle_since >= keep)) {
        closing.push_back(std::move(*kept));
        kept.reset();
      }
      if (!closing.empty()) {
        // Destroying a stream waits for its callbacks to end, so it is done without the lock. The
        // state may have changed meanwhile and a notification may have passed unheard, hence the
        // new round before any wait.
        lock.unlock();
        closing.clear();
        lock.lock();
        continue;
      }
      if (stop) return;
      if (kept && !busy) cv.wait_until(lock, idle_since + keep);
      else cv.wait(lock);
    }
  }
};

KeptInputProbe::KeptInputProbe(std::chrono::milliseconds keep) : state_(std::make_shared<State>()) {
  state_->keep = keep;
}

KeptInputProbe::~KeptInputProbe() {
  {
    std::lock_guard lock(state_->mu);
    // Set under the lock, so the thread cannot miss it between checking `stop` and starting to
    // wait.
    state_->stop = true;
  }
  state_->cv.notify_all();
  if (state_->closer.joinable()) state_->closer.join();
  // Without a thread (it could not start) the streams close here.
  state_->kept.reset();
  state_->retired.clear();
}

// Reuses the kept stream when it fits and is not busy; otherwise calls `find`, opens a new stream
// without holding the lock, and offers it for keeping.
std::expected<float, std::string> KeptInputProbe::probe(
    const std::shared_ptr<AudioHost>& host, std::string_view key,
    const std::function<std::expected<DevicePtr, std::string>()>& find, std::chrono::milliseconds duration) {
  auto& s = *state_;
  if (!host) return std::unexpected(std::string("sem configuração de captura padrão: no host"));
  {
    std::unique_lock lock(s.mu);
    if (!s.busy && s.kept_for(host, key)) {
      s.busy = true;
      // Forgets what was heard between probes, so the result covers this listen only.
      s.kept->level->store(0.0f);
      lock.unlock();
      std::this_thread::sleep_for(duration);
      lock.lock();
      s.busy = false;
      s.idle_since = std::chrono::steady_clock::now();
      const float level = s.kept->level->load();
      s.kept->report();
      lock.unlock();
      // The thread may have begun an untimed wait while `busy` was set; waking it lets it wait for
      // the new idle deadline.
      s.cv.notify_all();
      return level;
    }
  }
  auto device = find();
  if (!device) return std::unexpected(device.error());
  auto p = open_probe(*host, *device);
  if (!p) return std::unexpected(p.error());
  std::this_thread::sleep_for(duration);
  const float level = p->level->load();
  p->report();
  {
    std::lock_guard lock(s.mu);
    if (!s.closer.joinable() && !s.stop) {
      // The thread's copy of `state_` keeps the State alive for as long as it runs.
      auto t = runtime::spawn_thread("vt-probe-keep", [st = state_] { st->run(); });
      if (t) s.closer = std::move(*t);
    }
    if (!s.closer.joinable() || s.stop) {
      // Nothing would close a kept stream: this one closes now, as a plain probe's.
    } else if (s.busy) {
      // Another probe is listening to the kept stream, so this one is handed over for closing
      // instead of replacing it.
      s.retired.push_back(std::move(*p));
    } else {
      if (s.kept) s.retired.push_back(std::move(*s.kept));
      s.kept = std::move(*p);
      s.host = host;
      s.key = std::string(key);
      s.idle_since = std::chrono::steady_clock::now();
    }
  }
  s.cv.notify_all();
  return level;
}

void KeptInputProbe::close() {
  // Declared outside the locked block, so the streams are destroyed on return, after the lock is
  // released.
  std::optional<ProbeStream> kept;
  std::vector<ProbeStream> retired;
  {
    std::unique_lock lock(state_->mu);
    // A probe using the stream finishes its listen first.
    if (state_->busy) return;
    kept = std::move(state_->kept);
    // A moved-from optional still holds a value, so without the reset `kept` would look occupied.
    state_->kept.reset();
    retired = std::move(state_->retired);
    state_->retired.clear();
  }
  state_->cv.notify_all();
}

bool KeptInputProbe::holding(std::string_view key) const {
  std::lock_guard lock(state_->mu);
  return state_->kept && state_->key == key;
}

}  // namespace velmora::audio
