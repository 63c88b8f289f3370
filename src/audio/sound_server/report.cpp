/*
 * Probes the sound tools, the server and the virtual microphone in that order, each only if the
 * one before was found, and turns the outcome into a JSON report.
 */
#include "audio/sound_server/report.hpp"

#include "base/common/files.hpp"
#include "base/common/json.hpp"
#include "base/common/install_hint.hpp"

namespace velmora::sound_server {

json virtual_audio_report(SoundTools& t, std::string_view os_release) {
  const bool tools = tool_available(t);
  std::optional<AudioServerInfo> server;
  if (tools) server = audio_server_info(t);
  const bool mic = tools && server && virtual_mic_loaded(t);
  std::string problem;
  // The first missing piece names the problem. Plain PulseAudio is reported even with the
  // microphone loaded, so `micReady` can be true beside a non-empty `problem`.
  if (!tools) problem = "tools";
  else if (!server) problem = "no_server";
  else if (!mic) problem = "create_failed";
  else if (server->kind == ServerKind::PulseAudio) problem = "pulseaudio";
  json j = json::object();
  j["platform"] = "linux";
  j["tools"] = tools;
  if (server) {
    json s = json::object();
    s["kind"] = server_kind_text(server->kind);
    s["version"] = server->version;
    j["server"] = std::move(s);
  } else {
    j["server"] = nullptr;
  }
  j["micReady"] = mic;
  j["problem"] = problem;
  // The camera's install hints cover the sound tools too: one rule for both.
  j["fixCommand"] = setup_hint(problem, os_release);
  j["micLabel"] = kMicDescription;
  return j;
}

json virtual_audio_report() {
  auto text = read_file("/etc/os-release");
  // The view points into `text`, which outlives the call; an unreadable file gives an empty view.
  return virtual_audio_report(*sound_tools(), text ? std::string_view(*text) : std::string_view());
}

}  // namespace velmora::sound_server
