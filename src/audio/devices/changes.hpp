#pragma once
// Tells the views when the sound server's devices change: a device plugged in
// or removed, another default, the virtual microphone created or gone, the
// server lost or back. The event "vt://devices" carries the devices as the
// server now reports them; the views that show devices ask again on it
// (list_devices, vbcable_status) instead of asking on a timer.
#include "base/common/app_handle.hpp"
#include "base/common/json_fwd.hpp"

#include <chrono>
#include <memory>

namespace velmora::pulse {
class Client;
struct ServerState;
}  // namespace velmora::pulse

namespace velmora::audio {

inline constexpr const char* kDevicesEvent = "vt://devices";

// The event's payload: {"connected", "sinks": [{"name", "description"}...],
// "sources": [...] (monitors included), "defaultSink", "defaultSource",
// "virtualMic"}. A state without a server (`connected` false) has no devices.
ojson devices_event_payload(const pulse::ServerState& state);

class DeviceWatch {
 public:
  // While the server cannot be reached it is asked again this often (nothing
  // else may be asking once the views stopped polling).
  static constexpr std::chrono::milliseconds kRetry{3000};

  // Connects `client` when it is not connected and sends `app` the event
  // after every change of what the payload holds (the first state included).
  static std::shared_ptr<DeviceWatch> start(AppHandle& app, std::shared_ptr<pulse::Client> client,
                                            std::chrono::milliseconds retry = kRetry);
  ~DeviceWatch();
  // Sends nothing more and stops asking for the server (the application's
  // exit, before the shell goes).
  void stop();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  struct Impl;

 private:
  explicit DeviceWatch(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The application's watch on the process-wide client, kept with its state.
void watch_devices(AppHandle& app);
// Stops the application's watch, when there is one.
void stop_watching_devices(AppHandle& app);

}  // namespace velmora::audio
