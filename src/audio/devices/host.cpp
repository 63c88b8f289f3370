#include "audio/devices/host.hpp"

#include "audio/devices/pulse_host.hpp"

#include <mutex>

namespace velmora::audio {

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  return "?";
}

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
