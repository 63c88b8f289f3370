#pragma once
// How loud an input device is right now: opens it for a fixed time and keeps
// the loudest buffer's RMS (in 16-bit sample units).
#include "audio/devices/host.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::audio {

std::expected<float, std::string> probe_input_device(AudioHost& host, const DevicePtr& device,
                                                     std::chrono::milliseconds duration);
std::expected<float, std::string> probe_input_device(const DevicePtr& device, std::chrono::milliseconds duration);

// An input held open between probes, for live meters that ask again every
// moment: closing an input opened through the sound server's ALSA plugin costs
// over a second (opening it about 150 ms), far more than a short listen. The
// stream stays open `keep` after the last probe that used it ended, then the
// holder's thread closes it. A probe of another input (by `key`) or another
// host, or one that finds the stream failed, opens anew and keeps that one
// instead; a probe that comes while another uses the kept stream opens one of
// its own. Streams are closed on the holder's thread, never in an answer's path.
class KeptInputProbe {
 public:
  explicit KeptInputProbe(std::chrono::milliseconds keep);
  ~KeptInputProbe();  // closes what it holds and joins its thread
  KeptInputProbe(const KeptInputProbe&) = delete;
  KeptInputProbe& operator=(const KeptInputProbe&) = delete;

  // `find` names the device when the stream must be opened (it is not called
  // for a kept stream of the same key).
  std::expected<float, std::string> probe(const std::shared_ptr<AudioHost>& host, std::string_view key,
                                          const std::function<std::expected<DevicePtr, std::string>()>& find,
                                          std::chrono::milliseconds duration);
  // Closes the kept stream now (the application's exit).
  void close();
  // Whether a stream is open for `key` now.
  bool holding(std::string_view key) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::audio
