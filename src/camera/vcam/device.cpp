/*
 * Finds the camera by listing the device folder, reading the card name of each video node and
 * stopping at the first that equals the label. The status is built on top of that:
 * detect_vcam_support runs one probe, adds the saved preferences and the install hint, and derives
 * the state. Nothing is cached between calls.
 */
#include "camera/vcam/device.hpp"

#include "base/common/files.hpp"
#include "base/common/install_hint.hpp"
#include "base/common/json.hpp"
#include "base/common/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace velmora::vcam {

std::optional<std::string> query_v4l2_card(const std::filesystem::path& node) {
  // Non-blocking, so that a node that is no device (a pipe named video*) cannot hold the probe.
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability cap{};
  int r;
  do {
    r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  if (r < 0) return std::nullopt;
  // The whole field goes back, NUL padding included; the explicit size keeps the read inside the
  // field even if it has no terminator.
  return std::string(reinterpret_cast<const char*>(cap.card), sizeof(cap.card));
}

std::string card_name(std::string_view raw) {
  // Cut before decoding, so "Velmora Camera" followed by 18 NULs compares equal to the 14-byte
  // label.
  if (auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
  return trimmed(lossy_utf8(raw));
}

std::optional<std::filesystem::path> find_loopback_camera(const ProbeEnv& env) {
  std::error_code ec;
  std::filesystem::directory_iterator it(env.dev_dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> nodes;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!valid_utf8(name) || !name.starts_with("video")) continue;
    nodes.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice repeatable when several nodes carry
  // the label.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
  // The conditional yields a temporary (a copy when env.read_card is set), which this reference
  // keeps alive until the function returns.
  const CardReader& read = env.read_card ? env.read_card : CardReader(query_v4l2_card);
  for (const auto& node : nodes) {
    auto raw = read(node);
    if (!raw) continue;
    if (card_name(*raw) == kCameraLabel) return node;
  }
  return std::nullopt;
}

BackendProbe refresh_vcam_installed(const ProbeEnv& env) {
  BackendProbe p;
  p.installed = find_loopback_camera(env).has_value();
  return p;
}

VcamStatus detect_vcam_support(const Prefs& prefs, const ProbeEnv& env) {
  const BackendProbe probe = refresh_vcam_installed(env);
  const std::string os_release = read_file(env.os_release).value_or(std::string());
  VcamStatus s;
  s.supported = probe.supported;
  s.installed = probe.installed;
  s.backend = probe.backend;
  s.enabled = prefs.enabled;
  s.source = prefs.source;
  s.camera_id = prefs.camera_id;
  // Approval outranks installation, and a missing device outranks the preference: enabled without
  // a device gives NotInstalled while s.enabled stays true.
  if (probe.needs_approval) s.state = VcamState::NeedsApproval;
  else if (!probe.installed) s.state = VcamState::NotInstalled;
  else s.state = prefs.enabled ? VcamState::Starting : VcamState::Off;
  s.width = 1280;
  s.height = 720;
  s.setup_command = setup_hint("camera", os_release);
  return s;
}

}  // namespace velmora::vcam
