// The process-wide device layer (`audio_host`): the sound server's, through
// the process's client, unless a caller put another in its place. Kept apart
// from the layer's interface, which the sound server's layer builds on.
#include "audio/devices/host.hpp"
#include "audio/devices/pulse_host.hpp"

#include <mutex>

namespace velmora::audio {

namespace {

std::mutex g_host_mu;
std::shared_ptr<AudioHost> g_host;

}  // namespace

std::shared_ptr<AudioHost> audio_host() {
  std::lock_guard lock(g_host_mu);
  if (!g_host) g_host = make_pulse_host(pulse::client());
  return g_host;
}

void set_audio_host(std::shared_ptr<AudioHost> host) {
  std::lock_guard lock(g_host_mu);
  g_host = std::move(host);
}

}  // namespace velmora::audio
