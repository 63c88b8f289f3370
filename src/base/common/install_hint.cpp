/*
 * Picks an install command from a small table, by component and distribution family. setup_hint
 * reads ID and ID_LIKE through os_release_value, searches the joined text for known family names,
 * and uses the match to choose a column of the component's row. It works only on the text passed
 * in and runs nothing.
 */
#include "base/common/install_hint.hpp"

namespace velmora {

namespace {

std::string_view trim_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

}  // namespace

std::string os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The '=' must follow the key directly, so looking for ID passes over a line such as
    // ID_LIKE=debian. The size check keeps that index inside the line.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
      return std::string(trim_quotes(line.substr(key.size() + 1)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return {};
}

std::string setup_hint(std::string_view component, std::string_view os_release) {
  // Derived distributions are matched through ID_LIKE: ID=rocky with ID_LIKE="rhel centos fedora"
  // gives "rocky rhel centos fedora", which selects the Fedora column.
  const std::string family = os_release_value(os_release, "ID") + " " + os_release_value(os_release, "ID_LIKE");
  // Debian is the starting value, so an empty or unrecognised os-release text gets the apt
  // commands.
  enum { Fedora, Arch, Debian } f = Debian;
  if (family.find("fedora") != std::string::npos || family.find("rhel") != std::string::npos) f = Fedora;
  else if (family.find("arch") != std::string::npos) f = Arch;

  struct Row {
    std::string_view fedora, arch, debian;
  };
  static constexpr Row kCamera{"sudo dnf install akmod-v4l2loopback", "sudo pacman -S v4l2loopback-dkms",
                               "sudo apt install v4l2loopback-dkms"};
  static constexpr Row kTools{"sudo dnf install pulseaudio-utils", "sudo pacman -S libpulse",
                              "sudo apt install pulseaudio-utils"};
  static constexpr Row kServer{"sudo dnf install pipewire-pulseaudio wireplumber",
                               "sudo pacman -S pipewire-pulse wireplumber",
                               "sudo apt install pipewire-pulse wireplumber"};
  const Row* row = nullptr;
  if (component == "camera") row = &kCamera;
  else if (component == "tools") row = &kTools;
  else if (component == "no_server" || component == "pulseaudio") row = &kServer;
  if (!row) return {};
  switch (f) {
    case Fedora: return std::string(row->fedora);
    case Arch: return std::string(row->arch);
    default: return std::string(row->debian);
  }
}

}  // namespace velmora
