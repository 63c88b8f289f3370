#include "audio/virtual_devices/keeper.hpp"

#include "audio/sound_server/sys.hpp"
#include "base/log/log.hpp"

#include <optional>

namespace velmora::virtual_devices {

namespace {

spdlog::logger& keeper_log() {
  static const std::shared_ptr<spdlog::logger> lg = module_logger("virtual_devices");
  return *lg;
}

}  // namespace

struct DeviceKeeper::Shared {
  std::shared_ptr<pulse::Client> client;
  Create create;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  // A change the server reported may have taken our devices (a lost
  // connection reports a state without any device); the first look is due at
  // once, for devices that did not come up at start.
  bool due = true;

  void run() {
    std::unique_lock lock(mu);
    std::chrono::steady_clock::time_point last_try{};
    bool tried = false;
    // A creation that failed while devices were missing (another instance
    // held the change lock, a load refused) is tried again at this time, even
    // with no change reported.
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    for (;;) {
      // The client connects only when asked: while the server cannot be
      // reached it is asked again every few seconds, so that a server that
      // comes back is noticed with nobody else asking.
      const bool connected = client->connected();
      if (!due && !stop) {
        if (connected && !retry_at) {
          cv.wait(lock, [&] { return due || stop; });
        } else {
          auto until = std::chrono::steady_clock::now() + kReconnectPause;
          if (connected) until = *retry_at;
          else if (retry_at) until = std::min(until, *retry_at);
          cv.wait_until(lock, until, [&] { return due || stop; });
        }
        if (retry_at && std::chrono::steady_clock::now() >= *retry_at) due = true;
      }
      if (tried) cv.wait_until(lock, last_try + kRetryPause, [&] { return stop; });
      if (stop) return;
      if (!due && connected) continue;
      due = false;
      retry_at.reset();
      lock.unlock();
      auto state = client->state();
      bool failed = false;
      if (const auto part = state ? missing_part(*state) : std::string_view(); !part.empty()) {
        keeper_log().info("[audio] virtual devices missing on the sound server ({}): creating them again", part);
        last_try = std::chrono::steady_clock::now();
        tried = true;
        if (auto r = create(); !r) {
          keeper_log().warn("[audio] virtual mic not created: {}", r.error());
          failed = true;
        }
      }
      lock.lock();
      if (failed) retry_at = std::chrono::steady_clock::now() + kFailedRetryPause;
    }
  }
};

std::string_view DeviceKeeper::missing_part(const pulse::ServerState& state) {
  if (!state.sink(sound_server::kVoiceSink)) return sound_server::kVoiceSink;
  if (!state.source(sound_server::kMicSource)) return sound_server::kMicSource;
  if (!state.sink(sound_server::kSpeakerSink)) return sound_server::kSpeakerSink;
  // The speaker's loopback to the user's output: without it what a call plays
  // into "Velmora Speaker" is heard nowhere.
  const std::string monitor = std::string(sound_server::kSpeakerSink) + ".monitor";
  for (const auto& m : state.modules)
    if (m.name == "module-loopback" && sound_server::args_have_pair(m.argument, "source", monitor)) return {};
  return "the speaker's loopback";
}

DeviceKeeper::DeviceKeeper(std::shared_ptr<pulse::Client> client, Create create) : shared_(std::make_shared<Shared>()) {
  shared_->client = std::move(client);
  shared_->create = std::move(create);
  // On the client's thread: only a flag for the keeper's own thread.
  watch_ = shared_->client->watch([s = shared_](const pulse::ServerState& state) {
    if (!missing(state)) return;
    {
      std::lock_guard g(s->mu);
      s->due = true;
    }
    s->cv.notify_all();
  });
  auto t = runtime::spawn_thread("vt-vdev-keep", [s = shared_] { s->run(); });
  if (t) thread_ = std::move(*t);
  else keeper_log().warn("[audio] virtual devices not kept: thread: {}", t.error());
}

DeviceKeeper::~DeviceKeeper() {
  watch_ = pulse::Watch();
  {
    std::lock_guard g(shared_->mu);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velmora::virtual_devices
