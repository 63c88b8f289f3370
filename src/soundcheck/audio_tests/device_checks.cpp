#include "soundcheck/audio_tests/device_checks.hpp"

#include "audio/devices/devices.hpp"
#include "base/common/device_names.hpp"
#include "audio/devices/probe.hpp"
#include "audio/stream/routing.hpp"
#include "audio/sound_server/sys.hpp"
#include "base/runtime/thread.hpp"

#include <optional>

namespace velmora::audio_tests {

namespace {

constexpr char kSep = '\x1f';

std::string entry(std::string_view key, std::string_view detail) {
  std::string s(key);
  s += kSep;
  s += detail;
  return s;
}

struct DetectedCall {
  std::string key;
  bool playing = false;
  bool on_speaker = false;
};

// This platform offers no source of calls to look at.
std::optional<DetectedCall> detect_call() { return std::nullopt; }

}  // namespace

std::vector<std::string> check_device_warnings(audio::AudioHost& host, const Settings& settings,
                                               bool virtual_mic_loaded) {
  std::vector<std::string> out;
  if (auto mic = audio::pick_device(host, true); !mic) {
    out.push_back(entry("warn.mic", mic.error()));
  } else if (auto name = audio::device_name(*mic->device); is_virtual_device(name)) {
    out.push_back(entry("warn.micIsCable", name));
  }
  // The translated voice is played into the sound server's virtual sink, whose
  // monitor is the virtual microphone; only without it is a cable device looked for.
  if (!virtual_mic_loaded) {
    if (auto cable = audio::choose_voice_output(host); !cable) {
      out.push_back(entry("warn.cable", cable.error()));
    } else if (auto name = audio::device_name(**cable); !is_virtual_device(name)) {
      out.push_back(entry("warn.cableNotCable", name));
    }
  }
  if (auto phones = audio::pick_device(host, false); !phones) {
    out.push_back(entry("warn.phones", phones.error()));
  } else if (auto name = audio::device_name(*phones->device); is_virtual_device(name)) {
    out.push_back(entry("warn.phonesIsCable", name));
  }
  // Call capture from the default monitor works here, so "loopback only on
  // another platform" never applies.
  if (settings.activation == "ptt" && settings.pttKeys.empty()) out.push_back(entry("warn.pttNoKeys", ""));
  return out;
}

std::vector<std::string> check_device_warnings(const Settings& settings) {
  return check_device_warnings(*audio::audio_host(), settings, sound_server::virtual_mic_loaded());
}

std::expected<float, std::string> probe_input(audio::AudioHost& host, std::string_view spec,
                                              std::chrono::milliseconds duration) {
  const std::string trimmed(trim_unicode_space(spec));
  audio::DevicePtr device;
  if (trimmed.empty()) {
    auto c = audio::pick_device(host, true);
    if (!c) return std::unexpected(c.error());
    device = c->device;
  } else {
    auto d = audio::find_device(host, trimmed, true);
    if (!d) return std::unexpected(d.error());
    device = *d;
  }
  return audio::probe_input_device(host, device, duration);
}

namespace {

// Long enough to span the pause between two asks of a meter (and a page that
// takes a moment to ask again), short enough that the microphone is let go
// soon after the meter is gone.
constexpr auto kLiveProbeKeep = std::chrono::seconds(4);

// The kept stream's key for the system's input: the separator keeps it apart
// from every device name a page can ask for.
constexpr std::string_view kDefaultInputKey = "default\x1f";

audio::KeptInputProbe& live_probe() {
  static auto* p = new audio::KeptInputProbe(kLiveProbeKeep);  // may be in use while statics are destroyed
  return *p;
}

}  // namespace

std::expected<float, std::string> probe_input_live(std::string_view spec, std::chrono::milliseconds duration) {
  auto host = audio::audio_host();
  const std::string trimmed(trim_unicode_space(spec));
  if (!trimmed.empty())
    return live_probe().probe(
        host, trimmed, [&] { return audio::find_device(*host, trimmed, true); }, duration);
  // A blank spec is the input the system uses now. The kept stream belongs to
  // that device: after a change of the default the next listen opens the new
  // one instead of measuring the old microphone for as long as the meter asks.
  auto choice = audio::pick_device(*host, true);
  if (!choice) return std::unexpected(choice.error());
  const audio::DevicePtr device = choice->device;
  return live_probe().probe(
      host, std::string(kDefaultInputKey) + device->id(),
      [&]() -> std::expected<audio::DevicePtr, std::string> { return device; }, duration);
}

void close_live_probe() { live_probe().close(); }

std::expected<ojson, std::string> call_detect() {
  std::optional<DetectedCall> found;
  auto t = runtime::spawn_thread("vt-call-detect", [&found] { found = detect_call(); });
  if (!t) return std::unexpected(t.error());
  if (t->join()) return std::unexpected(std::string("call_detect panicked"));
  if (!found) return ojson(nullptr);
  ojson o;
  o["key"] = found->key;
  o["playing"] = found->playing;
  o["onSpeaker"] = found->on_speaker;
  return o;
}

}  // namespace velmora::audio_tests
