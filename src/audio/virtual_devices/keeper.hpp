#pragma once
// Keeps the program's virtual devices on the sound server while the
// application runs, translating or not: when the server starts anew (a crash,
// an update, a restart of the user's session services) or the devices go
// away (unloaded by hand, or by another program), they are made again, once;
// a creation that fails is tried again every little while.
// It follows the sound server's client, which tells it of every change, so
// it costs nothing while nothing changes; creating runs on its own thread
// ("vt-vdev-keep"), never on the client's.
#include "audio/pulse/client.hpp"
#include "base/runtime/thread.hpp"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::virtual_devices {

class DeviceKeeper {
 public:
  // `create` makes the devices (`sound_server::create_virtual_devices` in the
  // application).
  using Create = std::function<std::expected<void, std::string>()>;

  // How often the keeper asks for a server that cannot be reached: the client
  // connects only when asked.
  static constexpr std::chrono::seconds kReconnectPause{3};
  // The least time between two creations the keeper starts, so that a server
  // that refuses them is not asked again at every change.
  static constexpr std::chrono::seconds kRetryPause{2};
  // A creation that failed while the devices are missing is tried again after
  // this, changes or not (another instance may have held the change lock).
  static constexpr std::chrono::seconds kFailedRetryPause{10};

  DeviceKeeper(std::shared_ptr<pulse::Client> client, Create create);
  // Stops watching and waits for a creation under way.
  ~DeviceKeeper();
  DeviceKeeper(const DeviceKeeper&) = delete;
  DeviceKeeper& operator=(const DeviceKeeper&) = delete;

  // Whether the server's state, as the client last read it, lacks our devices:
  // the voice sink, the microphone, the speaker or the speaker's loopback.
  static bool missing(const pulse::ServerState& state) { return !missing_part(state).empty(); }
  // What of them the state lacks first, for the log; empty when nothing.
  static std::string_view missing_part(const pulse::ServerState& state);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  pulse::Watch watch_;
  runtime::NamedThread thread_;
};

}  // namespace velmora::virtual_devices
