#include "audio/devices/changes.hpp"

#include "audio/pulse/client.hpp"
#include "audio/sound_server/sys.hpp"
#include "base/common/json.hpp"
#include "base/runtime/async.hpp"

#include <atomic>
#include <mutex>
#include <optional>

namespace velmora::audio {

namespace {

ojson device_list(const std::vector<pulse::Device>& devices) {
  ojson out = ojson::array();
  for (const auto& d : devices) out.push_back({{"name", d.name}, {"description", d.description}});
  return out;
}

}  // namespace

ojson devices_event_payload(const pulse::ServerState& s) {
  // A state without a server is the only one without the server's name.
  const bool connected = !s.server_name.empty();
  ojson p;
  p["connected"] = connected;
  p["sinks"] = device_list(s.sinks);
  p["sources"] = device_list(s.sources);
  p["defaultSink"] = s.default_sink;
  p["defaultSource"] = s.default_source;
  p["virtualMic"] = s.source(sound_server::kMicSource) != nullptr;
  return p;
}

struct DeviceWatch::Impl : std::enable_shared_from_this<Impl> {
  AppHandle& app;
  std::shared_ptr<pulse::Client> client;
  std::chrono::milliseconds retry;
  pulse::Watch watch;
  std::mutex mu;
  std::optional<ojson> last;
  // The run-time worker's alone.
  std::shared_ptr<runtime::asio::steady_timer> timer = std::make_shared<runtime::asio::steady_timer>(runtime::io());
  bool armed = false;
  std::atomic<bool> stopped{false};

  Impl(AppHandle& a, std::shared_ptr<pulse::Client> c, std::chrono::milliseconds r)
      : app(a), client(std::move(c)), retry(r) {}

  // On the client's thread (or, for a failed connection, the thread that asked for it).
  void changed(const pulse::ServerState& s) {
    ojson payload = devices_event_payload(s);
    const bool connected = payload["connected"].get<bool>();
    bool news = false;
    {
      std::lock_guard g(mu);
      if (!last || *last != payload) {
        last = payload;
        news = true;
      }
    }
    if (news && !stopped) app.emit(kDevicesEvent, payload);
    if (!connected) ask_again_later();
  }

  void ask_again_later() {
    runtime::post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->arm();
    });
  }

  void arm() {
    if (armed || stopped) return;
    armed = true;
    timer->expires_after(retry);
    timer->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      self->armed = false;
      self->connect();
    });
  }

  // Asking for the state connects; a failure is followed by another try.
  void connect() {
    runtime::post_blocking([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self || self->stopped) return;
      if (!self->client->state()) self->ask_again_later();
    });
  }
};

std::shared_ptr<DeviceWatch> DeviceWatch::start(AppHandle& app, std::shared_ptr<pulse::Client> client,
                                                std::chrono::milliseconds retry) {
  auto impl = std::make_shared<Impl>(app, std::move(client), retry);
  impl->watch = impl->client->watch([weak = std::weak_ptr<Impl>(impl)](const pulse::ServerState& s) {
    if (auto self = weak.lock()) self->changed(s);
  });
  // Connected already: the watch hears of nothing until the next change.
  if (auto s = impl->client->cached_state()) impl->changed(*s);
  impl->connect();
  return std::shared_ptr<DeviceWatch>(new DeviceWatch(std::move(impl)));
}

DeviceWatch::~DeviceWatch() { stop(); }

void DeviceWatch::stop() {
  if (impl_->stopped.exchange(true)) return;
  // Waits for a change being sent: after this the application is not used.
  impl_->watch = pulse::Watch();
  runtime::post([t = impl_->timer] { t->cancel(); });
}

void watch_devices(AppHandle& app) { app.states().manage<DeviceWatch>(DeviceWatch::start(app, pulse::client())); }

void stop_watching_devices(AppHandle& app) {
  if (auto w = app.try_state<DeviceWatch>()) w->stop();
}

}  // namespace velmora::audio
