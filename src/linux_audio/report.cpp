/*
 * Builds the JSON status of the virtual microphone set-up. The sound tools are probed in steps,
 * each needing the one before: tools, then server, then microphone. The first step that fails
 * names the problem, and that name together with the distribution family read from os-release
 * selects the install command.
 */
#include "linux_audio/report.hpp"

#include "common/files.hpp"

#include <vector>

namespace velmora::linux_audio {

namespace {

enum class Family { Fedora, Arch, Other };

std::string unquote(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  // Needs two characters, so a lone quote is kept rather than treated as both ends of a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Gathers the words of ID and ID_LIKE, then tests for Fedora before Arch whatever their order in
// the file. ID="rocky" with ID_LIKE="rhel centos fedora" gives Fedora; ID=ubuntu with
// ID_LIKE=debian gives Other, which gets the apt commands.
Family family_of(std::string_view os_release) {
  std::vector<std::string> words;
  size_t start = 0;
  // The start may equal the size when the text ends in a newline; the last line is then empty and
  // the loop breaks below.
  while (start <= os_release.size()) {
    size_t nl = os_release.find('\n', start);
    std::string_view line = os_release.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    for (std::string_view key : {"ID=", "ID_LIKE="}) {
      if (line.starts_with(key)) {
        std::string v = unquote(line.substr(key.size()));
        size_t p = 0;
        while (p < v.size()) {
          size_t e = v.find(' ', p);
          if (e == std::string::npos) e = v.size();
          if (e > p) words.push_back(v.substr(p, e - p));
          p = e + 1;
        }
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (const auto& w : words)
    if (w == "fedora" || w == "rhel") return Family::Fedora;
  for (const auto& w : words)
    if (w == "arch") return Family::Arch;
  return Family::Other;
}

}  // namespace

// Problems without an install command, such as "create_failed" or the empty string, give an empty
// hint.
std::string setup_hint(std::string_view problem, std::string_view os_release) {
  const Family f = family_of(os_release);
  auto pick = [f](const char* fedora, const char* arch, const char* other) {
    return std::string(f == Family::Fedora ? fedora : f == Family::Arch ? arch : other);
  };
  if (problem == "tools")
    return pick("sudo dnf install pulseaudio-utils", "sudo pacman -S libpulse", "sudo apt install pulseaudio-utils");
  if (problem == "no_server" || problem == "pulseaudio")
    return pick("sudo dnf install pipewire-pulseaudio wireplumber", "sudo pacman -S pipewire-pulse wireplumber",
                "sudo apt install pipewire-pulse wireplumber");
  if (problem == "camera")
    return pick("sudo dnf install akmod-v4l2loopback", "sudo pacman -S v4l2loopback-dkms",
                "sudo apt install v4l2loopback-dkms");
  return {};
}

json virtual_audio_report(SoundTools& t, std::string_view os_release) {
  const bool tools = tool_available(t);
  std::optional<AudioServerInfo> server;
  if (tools) server = audio_server_info(t);
  const bool mic = tools && server && virtual_mic_loaded(t);
  std::string problem;
  // PulseAudio is tested last, so it is reported although the microphone works: micReady is then
  // true and problem is "pulseaudio". If the microphone is also absent, "create_failed" wins.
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
  j["fixCommand"] = setup_hint(problem, os_release);
  j["micLabel"] = kMicDescription;
  return j;
}

json virtual_audio_report() {
  auto text = read_file("/etc/os-release");
  // An unreadable file becomes empty text, which family_of maps to Other.
  return virtual_audio_report(*sound_tools(), text ? std::string_view(*text) : std::string_view());
}

}  // namespace velmora::linux_audio
